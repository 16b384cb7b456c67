#pragma once
// A loopback fake of the Anthropic Messages API: POST /v1/messages (whole or
// streamed as server-sent events with content blocks, tool_use blocks and
// usage), GET /v1/models; the key is checked in x-api-key.
#include "fakes/openai_fake.h"

namespace kelo::test {

class AnthropicFake : public ChatApiFake {
public:
    explicit AnthropicFake(std::string api_key = "sk-ant-test");
    ~AnthropicFake() override { stop(); }

    std::vector<std::string> stream_units(const FakeAnswer& answer) const override;
    std::string error_unit() const override;

protected:
    bool is_chat(const FakeRequest& req) const override;
    bool is_models(const FakeRequest& req) const override;
    bool key_ok(const FakeRequest& req) const override;
    std::string whole_reply(const FakeAnswer& answer) const override;
    std::string unauthorized_body() const override;
};

}  // namespace kelo::test
