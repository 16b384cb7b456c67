#pragma once
// A command's answer as the page receives it: written by the dispatcher's
// encoder (commands/command.h) and read back, so a test asserts the JSON the
// page gets. A failure stays the handler's text.
#include <nlohmann/json.hpp>

#include <type_traits>
#include <utility>

#include "commands/command.h"
#include "core/result.h"

namespace kelo::test {

template <class T>
Result<nlohmann::ordered_json> page_answer(Result<T> answer) {
    if (!answer) return fail(std::move(answer.error()));
    if constexpr (std::is_void_v<T>) {
        return nlohmann::ordered_json(nullptr);
    } else {
        return nlohmann::ordered_json::parse(commands::encode_answer(std::move(*answer)).text);
    }
}

// An answer that cannot fail.
template <class T>
Result<nlohmann::ordered_json> page_answer(T answer) {
    return nlohmann::ordered_json::parse(commands::encode_answer(std::move(answer)).text);
}

}  // namespace kelo::test
