#include "providers/openai_wire.h"

#include <fmt/format.h>

#include "json/errors.h"
#include "json/parse.h"
#include "providers/http_call.h"
#include "providers/json_read.h"

namespace kelo::providers {

std::string openai_request_body(std::string_view model, const nlohmann::ordered_json& messages,
                                std::optional<std::span<const ToolDef>> tools, const OpenAiBodyOptions& options) {
    nlohmann::ordered_json body;
    body["model"] = model;
    body["messages"] = messages;
    if (tools) {
        auto list = nlohmann::ordered_json::array();
        for (const auto& t : *tools) {
            nlohmann::ordered_json fn;
            fn["name"] = t.name;
            fn["description"] = t.description;
            fn["parameters"] = nlohmann::ordered_json(t.input_schema);
            nlohmann::ordered_json tool;
            tool["type"] = "function";
            tool["function"] = std::move(fn);
            list.push_back(std::move(tool));
        }
        body["tools"] = std::move(list);
    }
    if (options.stream) {
        body["stream"] = true;
        if (options.include_usage) body["stream_options"] = {{"include_usage", true}};
    }
    if (options.temperature) body["temperature"] = f32_shortest(*options.temperature);
    return dump_compact(body);
}

std::string empty_answer_text(std::string_view vendor) { return fmt::format("{} retornou resposta vazia", vendor); }

namespace {

struct Reader {
    std::string_view vendor;
    std::unexpected<std::string> failed(const std::string& e) const {
        return fail(fmt::format("{} parse failed: {}", vendor, e));
    }
};

// A whole reply parsed and checked to be an object with a "choices" array.
Result<nlohmann::json> reply_with_choices(std::string_view body, const Reader& r) {
    auto parsed = parse_json_text(body);
    if (!parsed) return r.failed(parsed.error());
    if (auto ok = expect_object(*parsed, "struct ApiResponse"); !ok) return r.failed(ok.error());
    if (auto choices = required_array(*parsed, "choices"); !choices) return r.failed(choices.error());
    return parsed;
}

}  // namespace

Result<ChatResult> read_openai_reply(std::string_view body, std::string_view vendor) {
    Reader r{vendor};
    auto parsed = reply_with_choices(body, r);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const auto& reply = *parsed;
    const auto& choices = reply.at("choices");

    std::optional<TokenUsage> usage;
    if (const auto* u = member(reply, "usage"); u && !u->is_null()) {
        if (auto ok = expect_object(*u, "struct ApiUsage"); !ok) return r.failed(ok.error());
        auto in = optional_u32(*u, "prompt_tokens");
        if (!in) return r.failed(in.error());
        auto out = optional_u32(*u, "completion_tokens");
        if (!out) return r.failed(out.error());
        usage = TokenUsage{*in, *out};
    }

    // Every choice must be readable; only the first one is used.
    ChatResult result;
    bool first = true;
    for (const auto& choice : choices) {
        if (auto ok = expect_object(choice, "struct ApiChoice"); !ok) return r.failed(ok.error());
        auto message = required_member(choice, "message");
        if (!message) return r.failed(message.error());
        if (auto ok = expect_object(**message, "struct ApiChoiceMessage"); !ok) return r.failed(ok.error());
        auto finish = optional_string(choice, "finish_reason");
        if (!finish) return r.failed(finish.error());
        auto content = optional_string(**message, "content");
        if (!content) return r.failed(content.error());
        std::vector<std::pair<std::string, std::pair<std::string, std::string>>> calls;
        if (const auto* tc = member(**message, "tool_calls"); tc && !tc->is_null()) {
            if (!tc->is_array())
                return r.failed(fmt::format("invalid type: {}, expected a sequence", json::describe(*tc)));
            for (const auto& call : *tc) {
                if (auto ok = expect_object(call, "struct ApiToolCallIn"); !ok) return r.failed(ok.error());
                auto id = required_string(call, "id");
                if (!id) return r.failed(id.error());
                auto fn = required_member(call, "function");
                if (!fn) return r.failed(fn.error());
                if (auto ok = expect_object(**fn, "struct ApiToolCallFnIn"); !ok) return r.failed(ok.error());
                auto name = required_string(**fn, "name");
                if (!name) return r.failed(name.error());
                auto args = required_string(**fn, "arguments");
                if (!args) return r.failed(args.error());
                calls.push_back({std::move(*id), {std::move(*name), std::move(*args)}});
            }
        }
        if (!first) continue;
        first = false;
        result.text = content->value_or("");
        for (auto& [id, fn] : calls) {
            auto input = parse_tool_input(vendor, fn.first, fn.second);
            if (!input) return fail(input.error());
            result.tool_calls.push_back(ToolUse{std::move(id), std::move(fn.first), std::move(*input)});
        }
        result.stop_reason = finish->value_or("stop");
    }
    if (first) return fail(fmt::format("{}: no choices", vendor));
    result.usage = usage;
    return result;
}

Result<std::optional<std::string>> read_reduced_reply(std::string_view body, std::string_view vendor) {
    Reader r{vendor};
    auto parsed = reply_with_choices(body, r);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const auto& reply = *parsed;
    const auto& choices = reply.at("choices");
    std::optional<std::string> first_content;
    bool first = true;
    for (const auto& choice : choices) {
        if (auto ok = expect_object(choice, "struct Choice"); !ok) return r.failed(ok.error());
        auto message = required_member(choice, "message");
        if (!message) return r.failed(message.error());
        if (auto ok = expect_object(**message, "struct ChoiceMessage"); !ok) return r.failed(ok.error());
        auto content = optional_string(**message, "content");
        if (!content) return r.failed(content.error());
        if (first) first_content = std::move(*content);
        first = false;
    }
    return first_content;
}

void OpenAiStreamState::read_tool_fragments(const nlohmann::json& fragments) {
    for (const auto& fragment : fragments) {
        if (!fragment.is_object()) continue;
        auto& pending = pending_[low_u32(member(fragment, "index"))];
        if (const auto* id = string_member(fragment, "id"); id && pending.id.empty()) pending.id = *id;
        if (const auto* fn = member(fragment, "function")) {
            if (const auto* name = string_member(*fn, "name"); name && pending.name.empty()) pending.name = *name;
            if (const auto* args = string_member(*fn, "arguments")) pending.input_json += *args;
        }
    }
}

std::optional<std::string> OpenAiStreamState::on_payload(std::string_view data) {
    if (data == "[DONE]") {
        complete_ = true;
        return std::nullopt;
    }
    auto parsed = json::parse(data);
    if (!parsed) return std::nullopt;
    const auto& chunk = *parsed;
    if (const auto* error = member(chunk, "error"); error && !error->is_null()) {
        answer_.flush();
        const auto* message = string_member(*error, "message");
        return stream_error_text(vendor_, message              ? *message
                                          : error->is_string() ? error->get<std::string>()
                                                               : dump_compact(*error));
    }
    if (!text_only_) {
        if (const auto* usage = member(chunk, "usage")) {
            input_tokens_ = low_u32(member(*usage, "prompt_tokens"));
            output_tokens_ = low_u32(member(*usage, "completion_tokens"));
            if (input_tokens_ != 0 || output_tokens_ != 0) answer_.emit(UsageEvent{input_tokens_, output_tokens_});
        }
    }
    const auto* choices = member(chunk, "choices");
    if (!choices || !choices->is_array() || choices->empty()) return std::nullopt;
    const auto& choice = (*choices)[0];
    if (const auto* finish = string_member(choice, "finish_reason")) {
        complete_ = true;
        if (!text_only_) stop_reason_ = *finish;
    }
    const auto* delta = member(choice, "delta");
    if (!delta) return std::nullopt;
    if (const auto* content = string_member(*delta, "content")) answer_.add(*content);
    if (!text_only_)
        if (const auto* calls = member(*delta, "tool_calls"); calls && calls->is_array()) read_tool_fragments(*calls);
    return std::nullopt;
}

Result<ChatResult> OpenAiStreamState::finish() {
    answer_.flush();
    if (!complete_) return fail(stream_cut_short_text(vendor_));
    ChatResult result;
    if (text_only_) {
        if (answer_.empty()) return fail(empty_answer_text(vendor_));
        result.text = answer_.take();
        result.stop_reason = "end_turn";
        return result;
    }
    auto calls = finish_tool_calls(pending_, vendor_);
    if (!calls) return fail(calls.error());
    result.text = answer_.take();
    result.tool_calls = std::move(*calls);
    result.stop_reason = stop_reason_;
    if (input_tokens_ != 0 || output_tokens_ != 0) result.usage = TokenUsage{input_tokens_, output_tokens_};
    return result;
}

}  // namespace kelo::providers

namespace kelo::providers {

nlohmann::ordered_json plain_text_messages(const std::optional<std::string>& system,
                                           std::span<const LlmMessage> messages) {
    auto out = nlohmann::ordered_json::array();
    auto add = [&](std::string_view role, std::string content) {
        nlohmann::ordered_json m;
        m["role"] = role;
        m["content"] = std::move(content);
        out.push_back(std::move(m));
    };
    if (system) add("system", *system);
    for (const auto& msg : messages) add(msg.role, message_plain_text(msg.content));
    return out;
}

}  // namespace kelo::providers
