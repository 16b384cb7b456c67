#include "fakes/anthropic_fake.h"

namespace kelo::test {

using nlohmann::ordered_json;

namespace {

std::string event(std::string_view name, const ordered_json& data) {
    return "event: " + std::string(name) + "\ndata: " + data.dump() + "\n\n";
}

std::string stop_reason_of(const FakeAnswer& a) {
    return !a.stop_reason.empty() ? a.stop_reason : a.tool_calls.empty() ? "end_turn" : "tool_use";
}

}  // namespace

AnthropicFake::AnthropicFake(std::string api_key) : ChatApiFake(std::move(api_key)) {
    set_models({{"data",
                 {{{"type", "model"}, {"id", "claude-sonnet-5"}, {"display_name", "Claude Sonnet 5"}},
                  {{"type", "model"}, {"id", "claude-haiku-4-5"}}}},
                {"has_more", false}});
    start();
}

bool AnthropicFake::is_chat(const FakeRequest& req) const { return req.method == "POST" && req.path == "/v1/messages"; }

bool AnthropicFake::is_models(const FakeRequest& req) const { return req.method == "GET" && req.path == "/v1/models"; }

bool AnthropicFake::key_ok(const FakeRequest& req) const {
    return req.header("x-api-key") == api_key() && req.header("anthropic-version") == "2023-06-01";
}

std::string AnthropicFake::unauthorized_body() const {
    return R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})";
}

std::vector<std::string> AnthropicFake::stream_units(const FakeAnswer& a) const {
    std::vector<std::string> out;
    ordered_json message;
    message["id"] = "msg_1";
    message["type"] = "message";
    message["role"] = "assistant";
    message["content"] = ordered_json::array();
    message["model"] = "claude-sonnet-5";
    message["stop_reason"] = nullptr;
    message["usage"] = {{"input_tokens", a.input_tokens}, {"output_tokens", 1}};
    out.push_back(event("message_start", {{"type", "message_start"}, {"message", message}}));
    std::size_t index = 0;
    if (!a.deltas.empty()) {
        out.push_back(event(
            "content_block_start",
            {{"type", "content_block_start"}, {"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}}));
        out.push_back(event("ping", {{"type", "ping"}}));
        for (const auto& d : a.deltas)
            out.push_back(event(
                "content_block_delta",
                {{"type", "content_block_delta"}, {"index", index}, {"delta", {{"type", "text_delta"}, {"text", d}}}}));
        out.push_back(event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}}));
        ++index;
    }
    for (const auto& t : a.tool_calls) {
        ordered_json block;
        block["type"] = "tool_use";
        block["id"] = t.id;
        block["name"] = t.name;
        block["input"] = ordered_json::object();
        out.push_back(event("content_block_start",
                            {{"type", "content_block_start"}, {"index", index}, {"content_block", block}}));
        std::size_t half = t.arguments.size() / 2;
        for (auto piece : {t.arguments.substr(0, half), t.arguments.substr(half)})
            out.push_back(
                event("content_block_delta", {{"type", "content_block_delta"},
                                              {"index", index},
                                              {"delta", {{"type", "input_json_delta"}, {"partial_json", piece}}}}));
        out.push_back(event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}}));
        ++index;
    }
    out.push_back(event("message_delta", {{"type", "message_delta"},
                                          {"delta", {{"stop_reason", stop_reason_of(a)}, {"stop_sequence", nullptr}}},
                                          {"usage", {{"output_tokens", a.output_tokens}}}}));
    out.push_back(event("message_stop", {{"type", "message_stop"}}));
    return out;
}

std::string AnthropicFake::error_unit() const {
    return event("error", {{"type", "error"}, {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}});
}

std::string AnthropicFake::whole_reply(const FakeAnswer& a) const {
    auto content = ordered_json::array();
    std::string text;
    for (const auto& d : a.deltas) text += d;
    if (!text.empty()) content.push_back({{"type", "text"}, {"text", text}});
    for (const auto& t : a.tool_calls) {
        ordered_json block;
        block["type"] = "tool_use";
        block["id"] = t.id;
        block["name"] = t.name;
        block["input"] = ordered_json::parse(t.arguments.empty() ? "{}" : t.arguments);
        content.push_back(block);
    }
    ordered_json reply;
    reply["id"] = "msg_1";
    reply["type"] = "message";
    reply["role"] = "assistant";
    reply["content"] = content;
    reply["model"] = "claude-sonnet-5";
    reply["stop_reason"] = stop_reason_of(a);
    reply["usage"] = {{"input_tokens", a.input_tokens}, {"output_tokens", a.output_tokens}};
    return reply.dump();
}

}  // namespace kelo::test
