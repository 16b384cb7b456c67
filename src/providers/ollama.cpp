#include "providers/ollama.h"

#include <fmt/format.h>

#include "json/parse.h"
#include "providers/json_read.h"
#include "providers/openai_wire.h"

namespace kelo::providers {

namespace {
constexpr std::string_view kOllamaVendor = "Ollama";
}  // namespace

std::string ollama_request_body(std::string_view model, const std::optional<std::string>& system,
                                std::span<const LlmMessage> messages, bool stream, std::optional<float> temperature) {
    nlohmann::ordered_json body;
    body["model"] = model;
    body["messages"] = plain_text_messages(system, messages);
    body["stream"] = stream;
    if (temperature) {
        nlohmann::ordered_json options;
        options["temperature"] = f32_widened(*temperature);
        body["options"] = std::move(options);
    }
    return dump_compact(body);
}

Result<ChatResult> read_ollama_reply(std::string_view body) {
    auto failed = [](const std::string& e) { return fail(fmt::format("{} parse failed: {}", kOllamaVendor, e)); };
    auto parsed = parse_json_text(body);
    if (!parsed) return failed(parsed.error());
    if (auto ok = expect_object(*parsed, "struct ApiResponse"); !ok) return failed(ok.error());
    std::optional<std::string> content;
    if (const auto* message = member(*parsed, "message"); message && !message->is_null()) {
        if (auto ok = expect_object(*message, "struct ApiRespMsg"); !ok) return failed(ok.error());
        auto c = optional_string(*message, "content");
        if (!c) return failed(c.error());
        content = std::move(*c);
    }
    if (!content || content->empty()) return fail(empty_answer_text(kOllamaVendor));
    ChatResult result;
    result.text = std::move(*content);
    result.stop_reason = "end_turn";
    return result;
}

std::optional<std::string> OllamaStreamState::on_payload(std::string_view line) {
    auto parsed = json::parse(line);
    if (!parsed) return std::nullopt;
    const auto& v = *parsed;
    if (const auto* error = member(v, "error"); error && !error->is_null()) {
        answer_.flush();
        return stream_error_text(kOllamaVendor, error->is_string() ? error->get<std::string>() : dump_compact(*error));
    }
    if (const auto* message = member(v, "message"))
        if (const auto* content = string_member(*message, "content")) answer_.add(*content);
    if (const auto* done = member(v, "done"); done && done->is_boolean() && done->get<bool>()) complete_ = true;
    return std::nullopt;
}

Result<ChatResult> OllamaStreamState::finish() {
    answer_.flush();
    if (!complete_) return fail(stream_cut_short_text(kOllamaVendor));
    if (answer_.empty()) return fail(empty_answer_text(kOllamaVendor));
    ChatResult result;
    result.text = answer_.take();
    result.stop_reason = "end_turn";
    return result;
}

OllamaProvider::OllamaProvider(std::optional<std::string> base_url, std::optional<std::string> model)
    : HttpProvider("Ollama", false, model.value_or("llama3"), base_url.value_or(std::string(kOllamaDefaultUrl))) {}

HttpProvider::Call OllamaProvider::build_call(std::span<const LlmMessage> messages,
                                              const std::optional<std::string>& system,
                                              std::optional<std::span<const ToolDef>>, bool stream) const {
    Call call{{}, {std::string(kOllamaVendor), {}}, Framing::Lines};
    call.request.url = fmt::format("{}/api/chat", base_url_);
    call.request.headers.add("Content-Type", "application/json");
    call.request.body = ollama_request_body(model_, system, messages, stream, temperature_);
    return call;
}

Result<ChatResult> OllamaProvider::read_whole(std::string_view body) const { return read_ollama_reply(body); }

std::unique_ptr<PayloadHandler> OllamaProvider::stream_state(const StreamCallback* on_event) const {
    return std::make_unique<OllamaStreamState>(on_event);
}

}  // namespace kelo::providers
