#include "fakes/openai_fake.h"

#include <algorithm>
#include <thread>

namespace kelo::test {

using nlohmann::ordered_json;

ChatApiFake::ChatApiFake(std::string api_key) : api_key_(std::move(api_key)), models_(nlohmann::json::object()) {}

ChatApiFake::~ChatApiFake() { stop(); }

void ChatApiFake::start() {
    server_ =
        std::make_unique<FakeHttpServer>([this](const FakeRequest& req, FakeResponder& res) { handle(req, res); });
}

void ChatApiFake::stop() { server_.reset(); }

std::string ChatApiFake::base_url() const { return server_->base_url(); }

std::vector<FakeRequest> ChatApiFake::requests() const { return server_->requests(); }

std::vector<nlohmann::json> ChatApiFake::chat_bodies() const {
    std::vector<nlohmann::json> out;
    for (const auto& r : requests())
        if (is_chat(r)) out.push_back(nlohmann::json::parse(r.body, nullptr, false));
    return out;
}

void ChatApiFake::set_answer(FakeAnswer answer) {
    std::lock_guard lk(mu_);
    answer_ = std::move(answer);
}

void ChatApiFake::choose_answers(AnswerChooser chooser) {
    std::lock_guard lk(mu_);
    chooser_ = std::move(chooser);
}

void ChatApiFake::set_shape(StreamShape shape) {
    std::lock_guard lk(mu_);
    shape_ = std::move(shape);
}

void ChatApiFake::force_status(int status, std::string body) {
    std::lock_guard lk(mu_);
    forced_ = std::pair{status, std::move(body)};
}

void ChatApiFake::set_models(nlohmann::json body) {
    std::lock_guard lk(mu_);
    models_ = std::move(body);
}

std::vector<std::string> ChatApiFake::shaped_units(const FakeAnswer& answer, const StreamShape& shape) const {
    auto units = stream_units(answer);
    if (shape.fault == StreamFault::NoFinal) units.resize(units.size() - std::min(units.size(), final_units()));
    for (auto& u : units) {
        if (shape.data_without_space) {
            for (std::size_t p = u.find("data: "); p != std::string::npos; p = u.find("data: ", p + 5))
                if (p == 0 || u[p - 1] == '\n') u.erase(p + 5, 1);
        }
        if (shape.line_end != "\n") {
            std::string out;
            for (char c : u) out += c == '\n' ? shape.line_end : std::string(1, c);
            u = std::move(out);
        }
    }
    return units;
}

std::string ChatApiFake::stream_bytes(const FakeAnswer& answer, const StreamShape& shape) const {
    std::string out;
    for (const auto& u : shaped_units(answer, shape)) out += u;
    return out;
}

void ChatApiFake::handle(const FakeRequest& req, FakeResponder& res) {
    std::unique_lock lk(mu_);
    auto answer = answer_;
    auto chooser = chooser_;
    auto shape = shape_;
    auto forced = forced_;
    auto models = models_;
    lk.unlock();

    if (forced) return res.send(forced->first, forced->second, {{"Content-Type", "application/json"}});
    if (!is_chat(req) && !is_models(req)) return res.send(404, "not found");
    if (!key_ok(req)) return res.send(401, unauthorized_body(), {{"Content-Type", "application/json"}});
    if (is_models(req)) return res.send(200, models.dump(), {{"Content-Type", "application/json"}});

    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return res.send(400, R"({"error":"bad json"})");
    if (chooser)
        if (auto own = chooser(body)) answer = std::move(*own);
    if (!wants_stream(body)) return res.send(200, whole_reply(answer), {{"Content-Type", "application/json"}});

    auto units = shaped_units(answer, shape);
    bool faulty =
        shape.fault == StreamFault::ErrorEvent || shape.fault == StreamFault::Drop || shape.fault == StreamFault::Stall;
    if (faulty) units.resize(std::min(units.size(), shape.fault_after));
    if (shape.fault == StreamFault::ErrorEvent) units.push_back(error_unit());

    std::vector<std::string> pieces;
    if (shape.piece_bytes == 0 && shape.cuts.empty()) {
        pieces = units;
    } else {
        std::string all;
        for (const auto& u : units) all += u;
        std::vector<std::size_t> cuts = shape.cuts;
        if (shape.piece_bytes)
            for (std::size_t p = shape.piece_bytes; p < all.size(); p += shape.piece_bytes) cuts.push_back(p);
        std::sort(cuts.begin(), cuts.end());
        std::size_t from = 0;
        for (auto c : cuts) {
            if (c <= from || c >= all.size()) continue;
            pieces.push_back(all.substr(from, c - from));
            from = c;
        }
        pieces.push_back(all.substr(from));
    }

    res.begin_stream(200, {{"Content-Type", stream_content_type()}});
    for (const auto& p : pieces) {
        if (!res.write(p)) return;
        if (shape.pause.count() > 0) std::this_thread::sleep_for(shape.pause);
    }
    if (shape.fault == StreamFault::Drop) return res.abort();
    if (shape.fault == StreamFault::Stall) {
        res.wait_for_disconnect(std::chrono::seconds(30));
        return res.abort();
    }
    res.end_stream();
}

OpenAiFake::OpenAiFake(std::string api_key) : ChatApiFake(std::move(api_key)) {
    set_models({{"object", "list"},
                {"data",
                 {{{"id", "gpt-4o"}, {"object", "model"}},
                  {{"id", "text-embedding-3-small"}, {"object", "model"}},
                  {{"id", "o3-mini"}, {"object", "model"}}}}});
    start();
}

bool OpenAiFake::is_chat(const FakeRequest& req) const {
    return req.method == "POST" && req.path == "/v1/chat/completions";
}

bool OpenAiFake::is_models(const FakeRequest& req) const { return req.method == "GET" && req.path == "/v1/models"; }

bool OpenAiFake::key_ok(const FakeRequest& req) const { return req.header("authorization") == "Bearer " + api_key(); }

std::string OpenAiFake::unauthorized_body() const {
    return R"({"error":{"message":"Incorrect API key provided.","type":"invalid_request_error","param":null,"code":"invalid_api_key"}})";
}

namespace {

ordered_json chunk(const ordered_json& delta, const ordered_json& finish, bool with_usage) {
    ordered_json c;
    c["id"] = "chatcmpl-1";
    c["object"] = "chat.completion.chunk";
    c["created"] = 1700000000;
    c["model"] = "gpt-4o";
    ordered_json choice;
    choice["index"] = 0;
    choice["delta"] = delta;
    choice["finish_reason"] = finish;
    c["choices"] = ordered_json::array({choice});
    if (with_usage) c["usage"] = nullptr;
    return c;
}

std::string event(const ordered_json& data) { return "data: " + data.dump() + "\n\n"; }

}  // namespace

std::vector<std::string> OpenAiFake::stream_units(const FakeAnswer& a) const {
    std::vector<std::string> out;
    bool usage = sends_usage();
    out.push_back(event(chunk({{"role", "assistant"}, {"content", ""}}, nullptr, usage)));
    for (const auto& d : a.deltas) out.push_back(event(chunk({{"content", d}}, nullptr, usage)));
    for (std::size_t i = 0; i < a.tool_calls.size(); ++i) {
        const auto& t = a.tool_calls[i];
        ordered_json first;
        first["index"] = i;
        first["id"] = t.id;
        first["type"] = "function";
        first["function"] = {{"name", t.name}, {"arguments", ""}};
        out.push_back(event(chunk({{"tool_calls", ordered_json::array({first})}}, nullptr, usage)));
        std::size_t half = t.arguments.size() / 2;
        for (auto piece : {t.arguments.substr(0, half), t.arguments.substr(half)}) {
            ordered_json frag;
            frag["index"] = i;
            frag["function"] = {{"arguments", piece}};
            out.push_back(event(chunk({{"tool_calls", ordered_json::array({frag})}}, nullptr, usage)));
        }
    }
    std::string finish = !a.stop_reason.empty() ? a.stop_reason : a.tool_calls.empty() ? "stop" : "tool_calls";
    out.push_back(event(chunk(ordered_json::object(), finish, usage)));
    if (usage) {
        ordered_json u;
        u["id"] = "chatcmpl-1";
        u["object"] = "chat.completion.chunk";
        u["choices"] = ordered_json::array();
        u["usage"] = {{"prompt_tokens", a.input_tokens},
                      {"completion_tokens", a.output_tokens},
                      {"total_tokens", a.input_tokens + a.output_tokens}};
        out.push_back(event(u));
    }
    out.push_back("data: [DONE]\n\n");
    return out;
}

std::string OpenAiFake::error_unit() const {
    return R"(data: {"error":{"message":"The server had an error while processing your request.","type":"server_error"}})"
           "\n\n";
}

std::string OpenAiFake::whole_reply(const FakeAnswer& a) const {
    std::string text;
    for (const auto& d : a.deltas) text += d;
    ordered_json message;
    message["role"] = "assistant";
    message["content"] = a.tool_calls.empty() || !text.empty() ? ordered_json(text) : ordered_json(nullptr);
    if (!a.tool_calls.empty()) {
        auto calls = ordered_json::array();
        for (const auto& t : a.tool_calls)
            calls.push_back(
                {{"id", t.id}, {"type", "function"}, {"function", {{"name", t.name}, {"arguments", t.arguments}}}});
        message["tool_calls"] = calls;
    }
    ordered_json choice;
    choice["index"] = 0;
    choice["message"] = message;
    choice["finish_reason"] = !a.stop_reason.empty() ? a.stop_reason : a.tool_calls.empty() ? "stop" : "tool_calls";
    ordered_json reply;
    reply["id"] = "chatcmpl-1";
    reply["object"] = "chat.completion";
    reply["choices"] = ordered_json::array({choice});
    if (sends_usage()) reply["usage"] = {{"prompt_tokens", a.input_tokens}, {"completion_tokens", a.output_tokens}};
    return reply.dump();
}

}  // namespace kelo::test
