/*
 * Answers the chat endpoints of a KeloBackendFake from scripts. The prepare and tool handlers hold
 * their scripts by value, while the MCP handler reaches its FakeMcp through `this`, so that object
 * must live until the backend has stopped. A POST to /mcp is recorded first and then answered from
 * a copy of the mode and status: a scripted status wins, then the 202 for a message without an id,
 * then a result framed as the mode asks.
 */
#include "fakes/kelo_backend_chat.h"

namespace kelo::test {

using json = nlohmann::json;

namespace {

json tool_list() {
    auto tool = [](const char* name) {
        return json{
            {"name", name}, {"description", std::string("ferramenta ") + name}, {"inputSchema", json::object()}};
    };
    return json::array({tool("sales_list"), tool("finance_dre"), tool("stock_list")});
}

}  // namespace

void serve_chat_prepare(KeloBackendFake& backend, json body, int status) {
    backend.route("GET", "/app/prepare", [body = std::move(body), status](const BackendCall&, FakeResponder& res) {
        send_json(res, status, body);
    });
}

FakeToolAnswer tool_ok(const std::string& call_id, json result) {
    return {200, {{"status", "ok"}, {"tool_call_id", call_id}, {"result", std::move(result)}}};
}

void serve_chat_tools(KeloBackendFake& backend, std::map<std::string, FakeToolFn> tools) {
    backend.route("GET", "/app/execute-tool", [tools = std::move(tools)](const BackendCall& call, FakeResponder& res) {
        std::string name = call.query_value("tool_name").value_or("");
        std::string id = call.query_value("tool_call_id").value_or("");
        // Parsing does not throw: a missing parameter reaches the tool as JSON null, and malformed
        // text as a discarded value.
        json args = json::parse(call.query_value("tool_args").value_or("null"), nullptr, false);
        auto it = tools.find(name);
        // An unknown tool still answers HTTP 200; only the "status" member of the body tells the
        // failure.
        FakeToolAnswer a =
            it == tools.end() ? FakeToolAnswer{200, {{"status", "error"}, {"tool_call_id", id}}} : it->second(args, id);
        send_json(res, a.status, a.body);
    });
}

FakeMcp::FakeMcp(KeloBackendFake& backend, std::string session_id) : session_id_(std::move(session_id)) {
    backend.route("POST", "/mcp", [this](const BackendCall& call, FakeResponder& res) { handle(call, res); });
}

void FakeMcp::set_reply(McpReply mode) {
    std::lock_guard lk(mu_);
    mode_ = mode;
}
void FakeMcp::set_status(std::optional<int> status) {
    std::lock_guard lk(mu_);
    status_ = status;
}
std::vector<json> FakeMcp::bodies() const {
    std::lock_guard lk(mu_);
    return bodies_;
}

void FakeMcp::handle(const BackendCall& call, FakeResponder& res) {
    // A body that is not JSON is recorded as a discarded value. It is no object, so without a
    // scripted status it gets the 202 below.
    json msg = json::parse(call.req.body, nullptr, false);
    std::unique_lock lk(mu_);
    bodies_.push_back(msg);
    McpReply mode = mode_;
    auto status = status_;
    std::string sent = call.req.header("mcp-session-id");
    std::vector<std::pair<std::string, std::string>> headers;
    // A missing or different id gets the header, whichever kind of reply follows.
    if (sent != session_id_) headers.emplace_back("Mcp-Session-Id", session_id_);
    // Released before answering, because an open stream keeps this handler waiting; holding mu_
    // would block set_reply(), bodies() and other requests meanwhile.
    lk.unlock();

    if (status) return res.send(*status, "", headers);
    if (!msg.is_object() || !msg.contains("id")) return res.send(202, "", headers);

    std::string method = msg.value("method", "");
    json result;
    if (method == "initialize")
        result = {{"protocolVersion", "2025-03-26"},
                  {"serverInfo", {{"name", "kelo-api"}}},
                  {"capabilities", json::object()}};
    else if (method == "tools/list")
        result = {{"tools", tool_list()}};
    else if (method == "tools/call")
        result = {{"content", json::array({{{"type", "text"}, {"text", "DRE ok"}}})}};
    else
        result = json::object();
    json reply = {{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", result}};
    std::string text = reply.dump();

    switch (mode) {
        case McpReply::Json: return send_json(res, 200, reply, headers);
        case McpReply::Batch: return send_json(res, 200, json::array({reply}), headers);
        case McpReply::ToolEvents: {
            std::string body;
            if (method == "tools/list") {
                json notice = {{"jsonrpc", "2.0"},
                               {"method", "notifications/tools/list_changed"},
                               {"params", {{"tools", tool_list()}}}};
                body = "data: " + notice.dump() + "\n\n";
                // `text` was dumped before this member existed, so the stream below dumps `reply`
                // again.
                reply["result"]["structuredContent"] = {{"tools", tool_list()}};
            }
            headers.emplace_back("Content-Type", "text/event-stream");
            return res.send(200, body + "data: " + reply.dump() + "\n\n", headers);
        }
        case McpReply::Garbage:
            headers.emplace_back("Content-Type", "application/json");
            return res.send(200, "{not json", headers);
        case McpReply::EventStream:
        case McpReply::SplitEvent:
        case McpReply::OpenStream: break;
    }
    headers.emplace_back("Content-Type", "text/event-stream; charset=utf-8");
    std::string body;
    if (mode == McpReply::SplitEvent) {
        // Between two members, so that the line break joining the halves is white space.
        std::size_t half = text.find(",\"jsonrpc\"") + 1;
        // Object keys are dumped in sorted order, so "id" precedes "jsonrpc":
        // {"id":1,"jsonrpc":"2.0",...} is cut at 8, after the first comma. A reader has to join
        // both data lines with a line break to get the document back.
        body = "event: message\ndata: " + text.substr(0, half) + "\ndata: " + text.substr(half) + "\n\n";
    } else {
        // CRLF line ends and an "id:" line, unlike the bare LF of the split event; an open stream
        // sends this same event.
        body = "event: message\r\nid: 1\r\ndata: " + text + "\r\n\r\n";
    }
    if (mode != McpReply::OpenStream) return res.send(200, body, headers);
    res.begin_stream(200, headers);
    res.write(": open\n\n");
    res.write(body);
    res.wait_for_disconnect(std::chrono::seconds(30));
}

}  // namespace kelo::test
