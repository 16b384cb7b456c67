/*
 * Writes each chat payload as JSON text and emits it to the page under its event name.
 * StreamEmitter sits between a provider call and these functions: it adds the request id, numbers
 * the tool calls and looks up their titles. The request id is not tested here, so it is for the
 * caller to create no emitter for a turn without one.
 */
#include "chat/events.h"

#include <type_traits>

#include "framework/app.h"

namespace kelo::chat {

namespace {

template <class P>
void emit_record(fw::App& app, std::string_view event, const P& payload) {
    (void)app.emit_text(event, json::to_text(payload));
}

}  // namespace

void emit_chunk(fw::App& app, std::string_view event, const ChatChunkPayload& p) { emit_record(app, event, p); }
void emit_usage(fw::App& app, const ChatUsagePayload& p) { emit_record(app, kUsageEvent, p); }
void emit_no_tools(fw::App& app, const ChatNoToolsPayload& p) { emit_record(app, kNoToolsEvent, p); }
void emit_tool_call(fw::App& app, const ChatToolCallPayload& p) { emit_record(app, kToolCallEvent, p); }
void emit_tool_result(fw::App& app, const ChatToolResultPayload& p) { emit_record(app, kToolResultEvent, p); }

void StreamEmitter::operator()(const providers::StreamEvent& event) {
    // The last branch takes whatever is not matched above it, so a new event type without token
    // counts stops the build here.
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, providers::ChunkEvent>) {
                emit_chunk(app_, kChunkEvent, {request_id_, e.delta});
            } else if constexpr (std::is_same_v<E, providers::ToolCallEvent>) {
                // fetch_add returns the old value, so the sum is this call's own number even when
                // threads overlap. With a start index of 2 the first call gets 3, and a result
                // reported before the next call reads 3 as well.
                auto index = index_.fetch_add(1) + 1;
                std::string title(titles_ ? titles_->of(e.name) : std::string_view());
                emit_tool_call(app_, {request_id_, e.name, index, e.input_preview, std::move(title)});
            } else if constexpr (std::is_same_v<E, providers::ToolResultEvent>) {
                emit_tool_result(app_, {request_id_, e.name, index_.load(), e.ok, e.preview, e.full});
            } else {
                emit_usage(app_, {request_id_, e.input_tokens, e.output_tokens});
            }
        },
        event);
}

}  // namespace kelo::chat
