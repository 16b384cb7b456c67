#pragma once
// The OpenAI Chat Completions provider: tools, streaming, token usage.
#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>

#include "providers/http_provider.h"
#include "providers/provider.h"

namespace kelo::providers {

// OPENAI_BASE_URL when set and not empty, else the public API address, which
// ends in "/v1" as the vendor's own clients expect; without trailing "/".
// Paths ("/chat/completions", "/models") are appended to it.
std::string openai_base_url();

// The system text first (when given), then each message as plain text; role
// "tool" messages become one message per tool result.
nlohmann::ordered_json to_openai_messages(const std::optional<std::string>& system,
                                          std::span<const LlmMessage> messages);

class OpenAiProvider final : public HttpProvider {
public:
    OpenAiProvider(std::string api_key, std::optional<std::string> model);

private:
    Call build_call(std::span<const LlmMessage> messages, const std::optional<std::string>& system,
                    std::optional<std::span<const ToolDef>> tools, bool stream) const override;
    Result<ChatResult> read_whole(std::string_view body) const override;
    std::unique_ptr<PayloadHandler> stream_state(const StreamCallback* on_event) const override;
};

}  // namespace kelo::providers
