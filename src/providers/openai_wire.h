#pragma once
// The OpenAI-compatible chat-completions format, shared by the OpenAI and
// LM Studio providers: request bodies, whole replies and streamed chunks.
#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "providers/provider.h"
#include "providers/sse_payloads.h"
#include "providers/tool_calls.h"

namespace kelo::providers {

struct OpenAiBodyOptions {
    bool stream = false;
    bool include_usage = false;  // stream_options.include_usage, with stream only
    std::optional<float> temperature;
};

// {"model","messages","tools"?,"stream"?,"stream_options"?,"temperature"?}
std::string openai_request_body(std::string_view model, const nlohmann::ordered_json& messages,
                                std::optional<std::span<const ToolDef>> tools, const OpenAiBodyOptions& options);

// A whole reply in the full OpenAI form (text, tool calls, finish reason,
// usage). `vendor` names the provider in error texts.
Result<ChatResult> read_openai_reply(std::string_view body, std::string_view vendor);
// A whole reply in the reduced form: the first choice's content, if any.
Result<std::optional<std::string>> read_reduced_reply(std::string_view body, std::string_view vendor);

// The state of one streamed answer in OpenAI chunks. In text-only mode
// (LM Studio) only the first choice's content is read.
class OpenAiStreamState final : public PayloadHandler {
public:
    OpenAiStreamState(std::string vendor, const StreamCallback* on_event, bool text_only)
        : vendor_(std::move(vendor)), answer_(on_event), text_only_(text_only) {}
    std::optional<std::string> on_payload(std::string_view data) override;
    void end_of_read() override { answer_.flush(); }
    // The answer ends normally at "[DONE]" or after a chunk with a finish
    // reason (compatible servers often close without "[DONE]"). Ends with
    // an error when neither came, when a tool call's arguments are not
    // JSON, and in text-only mode when no text came.
    Result<ChatResult> finish() override;

private:
    void read_tool_fragments(const nlohmann::json& fragments);

    std::string vendor_;
    AnswerText answer_;
    bool text_only_;
    std::string stop_reason_ = "stop";
    std::uint32_t input_tokens_ = 0;
    std::uint32_t output_tokens_ = 0;
    PendingToolUses pending_;
    bool complete_ = false;
};

// The error text of an answer without text ("LM Studio retornou resposta vazia").
std::string empty_answer_text(std::string_view vendor);

}  // namespace kelo::providers

namespace kelo::providers {
// [{"role","content"}...]: the system text first (when given), then every
// message with its role unchanged and its plain text (Ollama, LM Studio).
nlohmann::ordered_json plain_text_messages(const std::optional<std::string>& system,
                                           std::span<const LlmMessage> messages);
}  // namespace kelo::providers
