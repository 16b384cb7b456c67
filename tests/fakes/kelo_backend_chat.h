#pragma once
// The chat endpoints of the fake back end, installed on a KeloBackendFake:
//
//   GET  /app/prepare        the scripted PrepareResponse (or a status)
//   GET  /app/execute-tool   runs a scripted tool by "tool_name" with the
//                            parsed "tool_args"; an unknown tool answers
//                            status "error" without an error text
//   POST /mcp                JSON-RPC over HTTP (FakeMcp): JSON or
//                            event-stream replies, the Mcp-Session-Id header
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/kelo_backend.h"

namespace kelo::test {

// A status and the JSON body the back end answers.
struct FakeToolAnswer {
    int status = 200;
    nlohmann::json body;
};
using FakeToolFn = std::function<FakeToolAnswer(const nlohmann::json& args, const std::string& call_id)>;

// GET /app/prepare answers `body` with `status`.
void serve_chat_prepare(KeloBackendFake& backend, nlohmann::json body, int status = 200);
// GET /app/execute-tool answers with the tool of that name.
void serve_chat_tools(KeloBackendFake& backend, std::map<std::string, FakeToolFn> tools);
// The answer of a tool that worked: {"status":"ok","tool_call_id":id,"result":result}.
FakeToolAnswer tool_ok(const std::string& call_id, nlohmann::json result);

// How the fake MCP endpoint answers a request with an id.
enum class McpReply {
    Json,         // one application/json document
    EventStream,  // text/event-stream; charset=utf-8 with one event
    SplitEvent,   // an event whose data comes in two lines (halves of the document)
    OpenStream,   // one event, then the stream stays open until the client goes
    Garbage,      // 200 application/json that is not JSON
    Batch,        // the document inside a JSON array
    ToolEvents,   // an event stream; for tools/list a notification that lists every tool
                  // first, and the list also under the result's "structuredContent"
};

// POST /mcp. A request without the session id gets `session_id` in
// "Mcp-Session-Id". initialize, ping, tools/list (three tools, one of them
// finance_dre) and tools/call answer results; a notification gets 202 and
// no body.
class FakeMcp {
public:
    FakeMcp(KeloBackendFake& backend, std::string session_id = "sess-1");

    void set_reply(McpReply mode);
    void set_status(std::optional<int> status);  // every request answers this status, empty body
    std::vector<nlohmann::json> bodies() const;  // the parsed request bodies, in order

private:
    void handle(const BackendCall& call, FakeResponder& res);

    mutable std::mutex mu_;
    std::string session_id_;
    McpReply mode_ = McpReply::Json;
    std::optional<int> status_;
    std::vector<nlohmann::json> bodies_;
};

}  // namespace kelo::test
