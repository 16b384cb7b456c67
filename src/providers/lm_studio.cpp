#include "providers/lm_studio.h"

#include <fmt/format.h>

#include "net/url.h"
#include "providers/openai_wire.h"
#include "providers/sse_payloads.h"

namespace kelo::providers {

namespace {
constexpr std::string_view kLmStudioVendor = "LM Studio";
}  // namespace

std::string lm_studio_request_body(std::string_view model, const std::optional<std::string>& system,
                                   std::span<const LlmMessage> messages, bool stream,
                                   std::optional<float> temperature) {
    return openai_request_body(model, plain_text_messages(system, messages), std::nullopt,
                               OpenAiBodyOptions{stream, false, temperature});
}

Result<ChatResult> read_lm_studio_reply(std::string_view body) {
    auto content = read_reduced_reply(body, kLmStudioVendor);
    if (!content) return fail(content.error());
    if (!*content || (*content)->empty()) return fail(empty_answer_text(kLmStudioVendor));
    ChatResult result;
    result.text = std::move(**content);
    result.stop_reason = "end_turn";
    return result;
}

LmStudioProvider::LmStudioProvider(std::optional<std::string> base_url, std::optional<std::string> model)
    : HttpProvider("LM Studio", false, model.value_or("local-model"),
                   base_url.value_or(std::string(kLmStudioDefaultUrl))) {}

HttpProvider::Call LmStudioProvider::build_call(std::span<const LlmMessage> messages,
                                                const std::optional<std::string>& system,
                                                std::optional<std::span<const ToolDef>>, bool stream) const {
    Call call{{},
              {std::string(kLmStudioVendor),
               [base = base_url_](std::string_view why) {
                   return fmt::format("LM Studio request failed: {}. Verifique se esta rodando em {}.", why, base);
               }},
              Framing::EventStream};
    call.request.url = fmt::format("{}/chat/completions", net::without_trailing_slashes(base_url_));
    call.request.headers.add("Content-Type", "application/json");
    call.request.body = lm_studio_request_body(model_, system, messages, stream, temperature_);
    return call;
}

Result<ChatResult> LmStudioProvider::read_whole(std::string_view body) const { return read_lm_studio_reply(body); }

std::unique_ptr<PayloadHandler> LmStudioProvider::stream_state(const StreamCallback* on_event) const {
    return std::make_unique<OpenAiStreamState>(std::string(kLmStudioVendor), on_event, true);
}

}  // namespace kelo::providers
