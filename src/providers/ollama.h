#pragma once
// The Ollama chat provider: plain-text conversation, streamed as
// newline-delimited JSON; no tools, no token usage.
#include <optional>
#include <span>
#include <string>

#include "providers/http_provider.h"
#include "providers/provider.h"
#include "providers/sse_payloads.h"

namespace kelo::providers {

inline constexpr std::string_view kOllamaDefaultUrl = "http://localhost:11434";

std::string ollama_request_body(std::string_view model, const std::optional<std::string>& system,
                                std::span<const LlmMessage> messages, bool stream, std::optional<float> temperature);
// A whole reply: its message content, or the empty-answer error.
Result<ChatResult> read_ollama_reply(std::string_view body);

// One streamed answer, fed one line at a time.
class OllamaStreamState final : public PayloadHandler {
public:
    explicit OllamaStreamState(const StreamCallback* on_event) : answer_(on_event) {}
    // An error line ends the call.
    std::optional<std::string> on_payload(std::string_view line) override;
    void end_of_read() override { answer_.flush(); }
    // Fails when the closing ("done") line never came or no text came.
    Result<ChatResult> finish() override;

private:
    AnswerText answer_;
    bool complete_ = false;
};

class OllamaProvider final : public HttpProvider {
public:
    OllamaProvider(std::optional<std::string> base_url, std::optional<std::string> model);

private:
    Call build_call(std::span<const LlmMessage> messages, const std::optional<std::string>& system,
                    std::optional<std::span<const ToolDef>> tools, bool stream) const override;
    Result<ChatResult> read_whole(std::string_view body) const override;
    std::unique_ptr<PayloadHandler> stream_state(const StreamCallback* on_event) const override;
};

}  // namespace kelo::providers
