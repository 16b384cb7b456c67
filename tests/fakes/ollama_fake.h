#pragma once
// A loopback fake of Ollama's API: POST /api/chat (whole, or streamed as
// newline-delimited JSON with message pieces, tool calls and a closing
// "done" line) and GET /api/tags. No key.
#include "fakes/openai_fake.h"

namespace kelo::test {

class OllamaFake : public ChatApiFake {
public:
    OllamaFake();
    ~OllamaFake() override { stop(); }

    std::vector<std::string> stream_units(const FakeAnswer& answer) const override;
    std::string error_unit() const override;

protected:
    bool is_chat(const FakeRequest& req) const override { return req.method == "POST" && req.path == "/api/chat"; }
    bool is_models(const FakeRequest& req) const override { return req.method == "GET" && req.path == "/api/tags"; }
    bool key_ok(const FakeRequest&) const override { return true; }
    bool wants_stream(const nlohmann::json& body) const override { return body.value("stream", true); }
    std::string whole_reply(const FakeAnswer& answer) const override;
    std::string unauthorized_body() const override { return "{}"; }
    std::string stream_content_type() const override { return "application/x-ndjson"; }
};

}  // namespace kelo::test
