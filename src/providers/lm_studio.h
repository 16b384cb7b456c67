#pragma once
// The LM Studio provider: its OpenAI-compatible chat completions, plain-text
// conversation, streamed text; no tools, no token usage.
#include <optional>
#include <span>
#include <string>

#include "providers/http_provider.h"
#include "providers/provider.h"

namespace kelo::providers {

inline constexpr std::string_view kLmStudioDefaultUrl = "http://localhost:1234/v1";

std::string lm_studio_request_body(std::string_view model, const std::optional<std::string>& system,
                                   std::span<const LlmMessage> messages, bool stream, std::optional<float> temperature);
// A whole reply: the first choice's text, or the empty-answer error.
Result<ChatResult> read_lm_studio_reply(std::string_view body);

class LmStudioProvider final : public HttpProvider {
public:
    LmStudioProvider(std::optional<std::string> base_url, std::optional<std::string> model);

private:
    Call build_call(std::span<const LlmMessage> messages, const std::optional<std::string>& system,
                    std::optional<std::span<const ToolDef>> tools, bool stream) const override;
    Result<ChatResult> read_whole(std::string_view body) const override;
    std::unique_ptr<PayloadHandler> stream_state(const StreamCallback* on_event) const override;
};

}  // namespace kelo::providers
