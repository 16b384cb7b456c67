#include "fakes/ollama_fake.h"

namespace kelo::test {

using nlohmann::ordered_json;

namespace {

ordered_json line_head() {
    ordered_json l;
    l["model"] = "llama3";
    l["created_at"] = "2024-01-01T00:00:00Z";
    return l;
}

ordered_json tool_calls_of(const FakeAnswer& a) {
    auto calls = ordered_json::array();
    for (const auto& t : a.tool_calls)
        calls.push_back(
            {{"function",
              {{"name", t.name}, {"arguments", ordered_json::parse(t.arguments.empty() ? "{}" : t.arguments)}}}});
    return calls;
}

}  // namespace

OllamaFake::OllamaFake() : ChatApiFake("") {
    set_models({{"models", {{{"name", "llama3:latest"}, {"model", "llama3:latest"}}, {{"name", "qwen2.5:7b"}}}}});
    start();
}

std::vector<std::string> OllamaFake::stream_units(const FakeAnswer& a) const {
    std::vector<std::string> out;
    for (const auto& d : a.deltas) {
        auto l = line_head();
        l["message"] = {{"role", "assistant"}, {"content", d}};
        l["done"] = false;
        out.push_back(l.dump() + "\n");
    }
    if (!a.tool_calls.empty()) {
        auto l = line_head();
        l["message"] = {{"role", "assistant"}, {"content", ""}, {"tool_calls", tool_calls_of(a)}};
        l["done"] = false;
        out.push_back(l.dump() + "\n");
    }
    auto last = line_head();
    last["message"] = {{"role", "assistant"}, {"content", ""}};
    last["done_reason"] = a.stop_reason.empty() ? "stop" : a.stop_reason;
    last["done"] = true;
    last["prompt_eval_count"] = a.input_tokens;
    last["eval_count"] = a.output_tokens;
    out.push_back(last.dump() + "\n");
    return out;
}

std::string OllamaFake::error_unit() const {
    return R"({"error":"model runner has unexpectedly stopped"})"
           "\n";
}

std::string OllamaFake::whole_reply(const FakeAnswer& a) const {
    std::string text;
    for (const auto& d : a.deltas) text += d;
    auto r = line_head();
    r["message"] = {{"role", "assistant"}, {"content", text}};
    if (!a.tool_calls.empty()) r["message"]["tool_calls"] = tool_calls_of(a);
    r["done_reason"] = "stop";
    r["done"] = true;
    r["prompt_eval_count"] = a.input_tokens;
    r["eval_count"] = a.output_tokens;
    return r.dump();
}

}  // namespace kelo::test
