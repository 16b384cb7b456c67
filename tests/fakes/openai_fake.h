#pragma once
// Loopback fakes of the model vendors' chat APIs. ChatApiFake holds what
// every vendor fake shares (the scripted answer, how its stream is cut and
// broken, the API key check, forced statuses); OpenAiFake speaks the OpenAI
// Chat Completions API: POST /v1/chat/completions (whole or streamed as
// server-sent events, with tool calls and a usage chunk) and GET /v1/models.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/http_server.h"

namespace kelo::test {

struct FakeToolCall {
    std::string id;
    std::string name;
    std::string arguments;  // JSON text, streamed in two fragments
};

// What the fake model answers.
struct FakeAnswer {
    std::vector<std::string> deltas = {"Olá, ", "mundo"};  // text pieces, one event each
    std::vector<FakeToolCall> tool_calls;
    std::uint32_t input_tokens = 12;
    std::uint32_t output_tokens = 7;
    std::string stop_reason;  // the vendor's usual reason when empty
};

enum class StreamFault {
    None,
    ErrorEvent,  // the vendor's own error event/line, then the body ends
    Drop,        // the connection is dropped
    Stall,       // nothing more is sent until the client goes away
    NoFinal,     // the body ends normally but without the final event/line
};

// How a streamed answer goes over the wire.
struct StreamShape {
    std::size_t piece_bytes = 0;      // 0: one write per event; else writes of this many bytes
    std::vector<std::size_t> cuts;    // with piece_bytes 0: write boundaries at these stream offsets
    std::string line_end = "\n";      // "\r\n" or "\r" to test other line ends
    bool data_without_space = false;  // "data:{...}" instead of "data: {...}"
    StreamFault fault = StreamFault::None;
    std::size_t fault_after = 2;  // events written before the fault
    // Waited after each write, so that a reader sees the stream arrive over
    // time (a window test watching the answer grow).
    std::chrono::milliseconds pause{0};
};

class ChatApiFake {
public:
    virtual ~ChatApiFake();

    std::string base_url() const;  // "http://127.0.0.1:PORT"
    std::vector<FakeRequest> requests() const;
    // Requests to the chat path, bodies parsed.
    std::vector<nlohmann::json> chat_bodies() const;

    void set_answer(FakeAnswer answer);
    // A request's own answer, chosen from its parsed body, in place of
    // set_answer's; nullopt leaves set_answer's.
    using AnswerChooser = std::function<std::optional<FakeAnswer>(const nlohmann::json& body)>;
    void choose_answers(AnswerChooser chooser);
    void set_shape(StreamShape shape);
    // Every later request is answered with this status and body.
    void force_status(int status, std::string body);
    // The body of the model list (the vendor's own JSON).
    void set_models(nlohmann::json body);

    // The events (or lines) of a streamed answer, with "\n" line ends.
    virtual std::vector<std::string> stream_units(const FakeAnswer& answer) const = 0;
    // The error event (or line) of StreamFault::ErrorEvent.
    virtual std::string error_unit() const = 0;
    // The whole stream as the fake sends it for this answer and shape.
    std::string stream_bytes(const FakeAnswer& answer, const StreamShape& shape) const;

protected:
    explicit ChatApiFake(std::string api_key);
    void start();  // called by the most-derived constructor, once it can serve
    void stop();   // called by the most-derived destructor, before its parts go

    virtual bool is_chat(const FakeRequest& req) const = 0;
    virtual bool is_models(const FakeRequest& req) const = 0;
    virtual bool key_ok(const FakeRequest& req) const = 0;
    virtual bool wants_stream(const nlohmann::json& body) const { return body.value("stream", false); }
    virtual std::string whole_reply(const FakeAnswer& answer) const = 0;
    virtual std::string unauthorized_body() const = 0;
    virtual std::string stream_content_type() const { return "text/event-stream"; }
    // Units the NoFinal fault leaves out at the end.
    virtual std::size_t final_units() const { return 1; }

    const std::string& api_key() const { return api_key_; }

private:
    void handle(const FakeRequest& req, FakeResponder& res);
    std::vector<std::string> shaped_units(const FakeAnswer& answer, const StreamShape& shape) const;

    std::string api_key_;
    mutable std::mutex mu_;
    FakeAnswer answer_;
    AnswerChooser chooser_;
    StreamShape shape_;
    std::optional<std::pair<int, std::string>> forced_;
    nlohmann::json models_;
    std::unique_ptr<FakeHttpServer> server_;
};

class OpenAiFake : public ChatApiFake {
public:
    explicit OpenAiFake(std::string api_key = "sk-test");
    ~OpenAiFake() override { stop(); }
    // For OPENAI_BASE_URL: base_url() + "/v1".
    std::string api_base() const { return base_url() + "/v1"; }

    std::vector<std::string> stream_units(const FakeAnswer& answer) const override;
    std::string error_unit() const override;

protected:
    struct NoStart {};
    OpenAiFake(std::string api_key, NoStart) : ChatApiFake(std::move(api_key)) {}

    bool is_chat(const FakeRequest& req) const override;
    bool is_models(const FakeRequest& req) const override;
    bool key_ok(const FakeRequest& req) const override;
    std::string whole_reply(const FakeAnswer& answer) const override;
    std::string unauthorized_body() const override;
    virtual bool sends_usage() const { return true; }
    // The finish chunk, the usage chunk when there is one, and "[DONE]": a
    // stream that has its finish chunk is complete without the rest.
    std::size_t final_units() const override { return sends_usage() ? 3 : 2; }
};

}  // namespace kelo::test
