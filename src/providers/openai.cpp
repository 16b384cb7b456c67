#include "providers/openai.h"

#include <cstdlib>

#include "net/url.h"
#include "providers/openai_wire.h"

namespace kelo::providers {

namespace {
constexpr std::string_view kOpenAiVendor = "OpenAI";
constexpr std::string_view kOpenAiDefaultBase = "https://api.openai.com/v1";
}  // namespace

std::string openai_base_url() {
    const char* env = std::getenv("OPENAI_BASE_URL");
    std::string_view base = env && *env ? std::string_view(env) : kOpenAiDefaultBase;
    return std::string(net::without_trailing_slashes(base));
}

nlohmann::ordered_json to_openai_messages(const std::optional<std::string>& system,
                                          std::span<const LlmMessage> messages) {
    auto out = nlohmann::ordered_json::array();
    auto add = [&](std::string_view role, std::string content, const std::string* tool_call_id = nullptr) {
        nlohmann::ordered_json m;
        m["role"] = role;
        m["content"] = std::move(content);
        if (tool_call_id) m["tool_call_id"] = *tool_call_id;
        out.push_back(std::move(m));
    };
    if (system) add("system", *system);
    for (const auto& msg : messages) {
        if (msg.role != "tool") {
            add(msg.role, message_plain_text(msg.content));
            continue;
        }
        const auto* parts = std::get_if<Parts>(&msg.content);
        if (!parts) continue;
        for (const auto& part : *parts)
            if (const auto* result = std::get_if<ToolResultPart>(&part))
                add("tool", result->content.value_or(""), &result->tool_use_id);
    }
    return out;
}

OpenAiProvider::OpenAiProvider(std::string api_key, std::optional<std::string> model)
    : HttpProvider("OpenAI API", true, model.value_or("gpt-4o"), openai_base_url(), std::move(api_key)) {}

HttpProvider::Call OpenAiProvider::build_call(std::span<const LlmMessage> messages,
                                              const std::optional<std::string>& system,
                                              std::optional<std::span<const ToolDef>> tools, bool stream) const {
    Call call{{}, {std::string(kOpenAiVendor), {}}, Framing::EventStream};
    call.request.url = base_url_ + "/chat/completions";
    call.request.headers.add("Authorization", "Bearer " + api_key_);
    call.request.headers.add("Content-Type", "application/json");
    call.request.body = openai_request_body(model_, to_openai_messages(system, messages), tools,
                                            OpenAiBodyOptions{stream, true, temperature_});
    return call;
}

Result<ChatResult> OpenAiProvider::read_whole(std::string_view body) const {
    return read_openai_reply(body, kOpenAiVendor);
}

std::unique_ptr<PayloadHandler> OpenAiProvider::stream_state(const StreamCallback* on_event) const {
    return std::make_unique<OpenAiStreamState>(std::string(kOpenAiVendor), on_event, false);
}

}  // namespace kelo::providers
