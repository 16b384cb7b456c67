#pragma once
// A loopback fake of LM Studio's local server: its OpenAI-compatible
// POST /v1/chat/completions (whole or streamed, tool-call fragments
// included, no usage chunk) and GET /v1/models, without any key.
#include "fakes/openai_fake.h"

namespace kelo::test {

class LmStudioFake : public OpenAiFake {
public:
    LmStudioFake();
    ~LmStudioFake() override { stop(); }
    // For lmStudioUrl: base_url() + "/v1".

protected:
    bool key_ok(const FakeRequest&) const override { return true; }
    bool sends_usage() const override { return false; }
};

}  // namespace kelo::test
