#include "providers/anthropic.h"

#include <fmt/format.h>

#include <cstdlib>

#include "json/parse.h"
#include "net/url.h"
#include "providers/json_read.h"

namespace kelo::providers {

namespace {

constexpr std::string_view kAnthropicVendor = "Anthropic";
constexpr std::string_view kDefaultBase = "https://api.anthropic.com";
constexpr unsigned kMaxTokens = 4096;

nlohmann::json content_block(const ContentPart& part) {
    struct Visitor {
        nlohmann::json operator()(const TextPart& p) const { return {{"text", p.text}, {"type", "text"}}; }
        nlohmann::json operator()(const ToolUse& p) const {
            return {{"id", p.id}, {"input", p.input}, {"name", p.name}, {"type", "tool_use"}};
        }
        nlohmann::json operator()(const ToolResultPart& p) const {
            return {{"content", p.content.value_or("")}, {"tool_use_id", p.tool_use_id}, {"type", "tool_result"}};
        }
    };
    return std::visit(Visitor{}, part);
}

}  // namespace

std::string anthropic_base_url() {
    const char* env = std::getenv("ANTHROPIC_BASE_URL");
    std::string_view base = env && *env ? std::string_view(env) : kDefaultBase;
    return std::string(net::without_trailing_slashes(base));
}

nlohmann::ordered_json to_anthropic_content(const Parts& parts) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& part : parts) out.push_back(nlohmann::ordered_json(content_block(part)));
    return out;
}

nlohmann::ordered_json to_anthropic_messages(std::span<const LlmMessage> messages) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& m : messages) {
        nlohmann::ordered_json msg;
        msg["role"] = m.role;
        if (const auto* text = std::get_if<std::string>(&m.content))
            msg["content"] = *text;
        else
            msg["content"] = to_anthropic_content(std::get<Parts>(m.content));
        out.push_back(std::move(msg));
    }
    return out;
}

std::string anthropic_request_body(std::string_view model, const std::optional<std::string>& system,
                                   std::span<const LlmMessage> messages, std::optional<std::span<const ToolDef>> tools,
                                   bool stream, std::optional<float> temperature) {
    nlohmann::ordered_json body;
    body["model"] = model;
    body["max_tokens"] = kMaxTokens;
    if (system) body["system"] = *system;
    body["messages"] = to_anthropic_messages(messages);
    if (tools) {
        auto list = nlohmann::ordered_json::array();
        for (const auto& t : *tools) {
            nlohmann::ordered_json tool;
            tool["name"] = t.name;
            tool["description"] = t.description;
            tool["input_schema"] = nlohmann::ordered_json(t.input_schema);
            list.push_back(std::move(tool));
        }
        body["tools"] = std::move(list);
    }
    if (stream) body["stream"] = true;
    if (temperature) body["temperature"] = f32_shortest(*temperature);
    return dump_compact(body);
}

Result<ChatResult> read_anthropic_reply(std::string_view body) {
    auto parsed = parse_json_text(body);
    if (!parsed) return fail(fmt::format("{} parse failed: {}", kAnthropicVendor, parsed.error()));
    auto failed = [](const std::string& e) { return fail(fmt::format("{} parse failed: {}", kAnthropicVendor, e)); };
    const auto& reply = *parsed;
    if (auto ok = expect_object(reply, "struct ApiResponse"); !ok) return failed(ok.error());
    auto content = required_array(reply, "content");
    if (!content) return failed(content.error());
    auto stop = optional_string(reply, "stop_reason");
    if (!stop) return failed(stop.error());

    ChatResult result;
    for (const auto& block : **content) {
        if (auto ok = expect_object(block, "struct ApiContentBlock"); !ok) return failed(ok.error());
        auto type = required_string(block, "type");
        if (!type) return failed(type.error());
        auto text = optional_string(block, "text");
        auto id = optional_string(block, "id");
        auto name = optional_string(block, "name");
        if (!text) return failed(text.error());
        if (!id) return failed(id.error());
        if (!name) return failed(name.error());
        const auto* input = member(block, "input");
        if (*type == "text" && *text) {
            result.text += **text;
        } else if (*type == "tool_use" && *id && *name && input && !input->is_null()) {
            result.tool_calls.push_back(ToolUse{**id, **name, *input});
        }
    }
    result.stop_reason = stop->value_or("end_turn");
    if (const auto* usage = member(reply, "usage"); usage && !usage->is_null()) {
        if (auto ok = expect_object(*usage, "struct ApiUsage"); !ok) return failed(ok.error());
        auto in = optional_u32(*usage, "input_tokens");
        if (!in) return failed(in.error());
        auto out = optional_u32(*usage, "output_tokens");
        if (!out) return failed(out.error());
        result.usage = TokenUsage{*in, *out};
    }
    return result;
}

std::optional<std::string> AnthropicStreamState::on_payload(std::string_view data) {
    auto parsed = json::parse(data);
    if (!parsed) return std::nullopt;
    const auto& ev = *parsed;
    const auto* type = string_member(ev, "type");
    if (!type) return std::nullopt;

    if (*type == "content_block_delta") {
        std::uint32_t index = low_u32(member(ev, "index"));
        const auto* delta = member(ev, "delta");
        if (!delta) return std::nullopt;
        const auto* delta_type = string_member(*delta, "type");
        if (!delta_type) return std::nullopt;
        if (*delta_type == "text_delta") {
            if (const auto* piece = string_member(*delta, "text")) answer_.add(*piece);
        } else if (*delta_type == "input_json_delta") {
            const auto* fragment = string_member(*delta, "partial_json");
            auto it = pending_.find(index);
            if (fragment && it != pending_.end()) it->second.input_json += *fragment;
        }
    } else if (*type == "content_block_start") {
        std::uint32_t index = low_u32(member(ev, "index"));
        const auto* block = member(ev, "content_block");
        const auto* block_type = block ? string_member(*block, "type") : nullptr;
        if (block_type && *block_type == "tool_use") {
            const auto* id = string_member(*block, "id");
            const auto* name = string_member(*block, "name");
            pending_[index] = PendingToolUse{id ? *id : "", name ? *name : "", ""};
        }
    } else if (*type == "message_start") {
        const auto* message = member(ev, "message");
        if (const auto* usage = message ? member(*message, "usage") : nullptr) {
            input_tokens_ = low_u32(member(*usage, "input_tokens"));
            if (auto out = low_u32(member(*usage, "output_tokens")); out != 0) output_tokens_ = out;
            answer_.emit(UsageEvent{input_tokens_, output_tokens_});
        }
    } else if (*type == "message_delta") {
        if (const auto* delta = member(ev, "delta"))
            if (const auto* stop = string_member(*delta, "stop_reason")) stop_reason_ = *stop;
        if (const auto* usage = member(ev, "usage")) {
            if (auto out = low_u32(member(*usage, "output_tokens")); out != 0) {
                output_tokens_ = out;
                answer_.emit(UsageEvent{input_tokens_, output_tokens_});
            }
        }
    } else if (*type == "message_stop") {
        complete_ = true;
    } else if (*type == "error") {
        const auto* error = member(ev, "error");
        const auto* message = error ? string_member(*error, "message") : nullptr;
        const auto* kind = error ? string_member(*error, "type") : nullptr;
        std::string detail = message ? *message : "erro sem descrição";
        if (kind) detail = fmt::format("{} ({})", detail, *kind);
        answer_.flush();
        return stream_error_text(kAnthropicVendor, detail);
    }
    return std::nullopt;
}

Result<ChatResult> AnthropicStreamState::finish() {
    answer_.flush();
    if (!complete_) return fail(stream_cut_short_text(kAnthropicVendor));
    auto calls = finish_tool_calls(pending_, kAnthropicVendor);
    if (!calls) return fail(calls.error());
    ChatResult result;
    result.text = answer_.take();
    result.tool_calls = std::move(*calls);
    result.stop_reason = stop_reason_;
    if (input_tokens_ != 0 || output_tokens_ != 0) result.usage = TokenUsage{input_tokens_, output_tokens_};
    return result;
}

AnthropicProvider::AnthropicProvider(std::string api_key, std::optional<std::string> model)
    : HttpProvider("Anthropic API", true, model.value_or("claude-sonnet-5"), anthropic_base_url(), std::move(api_key)) {
}

HttpProvider::Call AnthropicProvider::build_call(std::span<const LlmMessage> messages,
                                                 const std::optional<std::string>& system,
                                                 std::optional<std::span<const ToolDef>> tools, bool stream) const {
    Call call{{}, {std::string(kAnthropicVendor), {}}, Framing::EventStream};
    call.request.url = base_url_ + "/v1/messages";
    call.request.headers.add("x-api-key", api_key_);
    call.request.headers.add("anthropic-version", std::string(kAnthropicVersion));
    call.request.headers.add("content-type", "application/json");
    call.request.body = anthropic_request_body(model_, system, messages, tools, stream, temperature_);
    return call;
}

Result<ChatResult> AnthropicProvider::read_whole(std::string_view body) const { return read_anthropic_reply(body); }

std::unique_ptr<PayloadHandler> AnthropicProvider::stream_state(const StreamCallback* on_event) const {
    return std::make_unique<AnthropicStreamState>(on_event);
}

}  // namespace kelo::providers
