#pragma once
// The chat events a turn sends the page, their payloads, the callback that
// turns a provider's stream events into them, and the reply of send_to_llm.
//
// Payloads are written with their keys in declared order. A turn without a
// request id emits nothing. An event that cannot be emitted is dropped.
// A tool call carries, last, the title the back end gives the tool (empty
// when it gives none), so that the page can name the tool in words.
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "chat/tool_titles.h"
#include "json/json.h"
#include "json/schema.h"
#include "model/chat_results.h"
#include "providers/provider.h"

namespace kelo::fw {
class App;
}

namespace kelo::chat {

inline constexpr std::string_view kChunkEvent = "chat:chunk";
inline constexpr std::string_view kToolCallEvent = "chat:tool_call";
inline constexpr std::string_view kToolResultEvent = "chat:tool_result";
inline constexpr std::string_view kUsageEvent = "chat:usage";
// Once, at the end of a streaming turn that succeeded: its `delta` carries
// the whole final text (however long; the window hands a long one to the
// page in pieces, framework/event_steps.h), not a last piece.
inline constexpr std::string_view kDoneEvent = "chat:done";
// Once, before the answer, when the back end's preparation of the turn
// failed: the answer goes on without the company's tools and data.
// `detail` is the failure's text, cut like the log's.
inline constexpr std::string_view kNoToolsEvent = "chat:no_tools";

struct ChatChunkPayload {  // "chat:chunk" and "chat:done"
    std::string request_id;
    std::string delta;
};
struct ChatNoToolsPayload {
    std::string request_id;
    std::string detail;
};
struct ChatUsagePayload {
    std::string request_id;
    std::uint32_t input_tokens = 0;
    std::uint32_t output_tokens = 0;
};
struct ChatToolCallPayload {
    std::string request_id;
    std::string name;
    std::uint64_t index = 0;  // from 1 within the turn
    std::string input_preview;
    std::string title;
};
struct ChatToolResultPayload {
    std::string request_id;
    std::string name;
    std::uint64_t index = 0;
    bool ok = false;
    std::string preview;
    std::string full;
};

constexpr auto json_record(json::Tag<ChatChunkPayload>) {
    return json::record<ChatChunkPayload>("ChatChunkPayload", json::field("request_id", &ChatChunkPayload::request_id),
                                          json::field("delta", &ChatChunkPayload::delta));
}
constexpr auto json_record(json::Tag<ChatNoToolsPayload>) {
    return json::record<ChatNoToolsPayload>("ChatNoToolsPayload",
                                            json::field("request_id", &ChatNoToolsPayload::request_id),
                                            json::field("detail", &ChatNoToolsPayload::detail));
}
constexpr auto json_record(json::Tag<ChatUsagePayload>) {
    return json::record<ChatUsagePayload>("ChatUsagePayload", json::field("request_id", &ChatUsagePayload::request_id),
                                          json::field("input_tokens", &ChatUsagePayload::input_tokens),
                                          json::field("output_tokens", &ChatUsagePayload::output_tokens));
}
constexpr auto json_record(json::Tag<ChatToolCallPayload>) {
    return json::record<ChatToolCallPayload>(
        "ChatToolCallPayload", json::field("request_id", &ChatToolCallPayload::request_id),
        json::field("name", &ChatToolCallPayload::name), json::field("index", &ChatToolCallPayload::index),
        json::field("input_preview", &ChatToolCallPayload::input_preview),
        json::field("title", &ChatToolCallPayload::title));
}
constexpr auto json_record(json::Tag<ChatToolResultPayload>) {
    return json::record<ChatToolResultPayload>(
        "ChatToolResultPayload", json::field("request_id", &ChatToolResultPayload::request_id),
        json::field("name", &ChatToolResultPayload::name), json::field("index", &ChatToolResultPayload::index),
        json::field("ok", &ChatToolResultPayload::ok), json::field("preview", &ChatToolResultPayload::preview),
        json::field("full", &ChatToolResultPayload::full));
}

// Emits one event with its payload; failures are dropped.
void emit_chunk(fw::App& app, std::string_view event, const ChatChunkPayload& p);
void emit_usage(fw::App& app, const ChatUsagePayload& p);
void emit_no_tools(fw::App& app, const ChatNoToolsPayload& p);
void emit_tool_call(fw::App& app, const ChatToolCallPayload& p);
void emit_tool_result(fw::App& app, const ChatToolResultPayload& p);

// The callback of one provider call of a streaming turn. Its tool-index
// counter starts at the turn's count of tool calls so far and is its own: a
// reported tool call takes the counter plus one, a reported result the
// counter as it is. A reported call takes its title from `titles` (which
// must outlive the emitter; none: no titles). Safe to call from any thread.
class StreamEmitter {
public:
    StreamEmitter(fw::App& app, std::string request_id, std::uint64_t start_index, const ToolTitles* titles = nullptr)
        : app_(app), request_id_(std::move(request_id)), index_(start_index), titles_(titles) {}

    void operator()(const providers::StreamEvent& event);
    // A StreamCallback that forwards to this emitter (which must outlive it).
    providers::StreamCallback callback() {
        return [this](providers::StreamEvent e) { (*this)(e); };
    }

private:
    fw::App& app_;
    std::string request_id_;
    std::atomic<std::uint64_t> index_;
    const ToolTitles* titles_;
};

using model::ChatReply;  // {"text", "tool_calls_count", "usage"?}
using model::ChatUsage;

}  // namespace kelo::chat
