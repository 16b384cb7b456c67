#pragma once
// The Anthropic Messages API provider: tools, streaming over server-sent
// events, token usage.
#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "providers/http_provider.h"
#include "providers/provider.h"
#include "providers/sse_payloads.h"
#include "providers/tool_calls.h"

namespace kelo::providers {

inline constexpr std::string_view kAnthropicVersion = "2023-06-01";

// ANTHROPIC_BASE_URL when set and not empty, else the public API address;
// without trailing "/". Paths ("/v1/messages") are appended to it.
std::string anthropic_base_url();

// Request body pieces (keys of blocks in ascending order).
nlohmann::ordered_json to_anthropic_content(const Parts& parts);
nlohmann::ordered_json to_anthropic_messages(std::span<const LlmMessage> messages);
std::string anthropic_request_body(std::string_view model, const std::optional<std::string>& system,
                                   std::span<const LlmMessage> messages, std::optional<std::span<const ToolDef>> tools,
                                   bool stream, std::optional<float> temperature);

// A whole (non-streamed) reply.
Result<ChatResult> read_anthropic_reply(std::string_view body);

// The state of one streamed answer, fed one event payload at a time.
class AnthropicStreamState final : public PayloadHandler {
public:
    explicit AnthropicStreamState(const StreamCallback* on_event) : answer_(on_event) {}
    // An error text ends the call (the stream's error event).
    std::optional<std::string> on_payload(std::string_view data) override;
    // After the body ended: the answer, or an error when the final event
    // never came or a tool call's input is not JSON.
    void end_of_read() override { answer_.flush(); }
    Result<ChatResult> finish() override;

private:
    AnswerText answer_;
    std::string stop_reason_ = "end_turn";
    std::uint32_t input_tokens_ = 0;
    std::uint32_t output_tokens_ = 0;
    PendingToolUses pending_;
    bool complete_ = false;
};

class AnthropicProvider final : public HttpProvider {
public:
    AnthropicProvider(std::string api_key, std::optional<std::string> model);

private:
    Call build_call(std::span<const LlmMessage> messages, const std::optional<std::string>& system,
                    std::optional<std::span<const ToolDef>> tools, bool stream) const override;
    Result<ChatResult> read_whole(std::string_view body) const override;
    std::unique_ptr<PayloadHandler> stream_state(const StreamCallback* on_event) const override;
};

}  // namespace kelo::providers
