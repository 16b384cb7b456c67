#pragma once
// The records the page reads that no command's declaration names: the
// payloads of the chat's events. tools/command_types declares them beside
// the command map, from the same records the native side writes them with,
// so that the page takes them from there. (A command's answer is named by
// the map itself, from the command's declaration.)
#include <vector>

#include "chat/events.h"
#include "commands/page_types.h"

namespace kelo::tools {

template <class... R>
void describe_answers(commands::PageTypes& types) {
    (commands::page_type<R>(types, commands::Direction::Answer), ...);
}

inline void describe_page_records(commands::PageTypes& types) {
    describe_answers<chat::ChatChunkPayload, chat::ChatToolCallPayload, chat::ChatToolResultPayload,
                     chat::ChatUsagePayload, chat::ChatNoToolsPayload>(types);
}

}  // namespace kelo::tools
