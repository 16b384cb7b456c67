#pragma once
// Relays one JSON-RPC message of an agent to the back end's MCP endpoint
// (JSON-RPC over HTTP POST, answered by one JSON document or an event
// stream), keeping the MCP session id from one message to the next.
//
// Event streams are read as they arrive: once the reply to the message's id
// has come, the rest of a stream the server keeps open is not waited for. A
// message with an id always gets something back: its replies, or a
// JSON-RPC error when the back end could not be reached, refused it, or
// sent nothing readable. Objects are written with their keys in ascending
// order (nlohmann::json).
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"

namespace kelo::chat {

// The one back-end tool the bridge lets through.
inline constexpr std::string_view kBridgeTool = "finance_dre";
inline constexpr std::chrono::seconds kBridgeRequestLimit{120};

struct BridgeContext {
    std::string url;
    std::string token;  // never empty; sent only to https, or http on a loopback host
    std::optional<std::string> mcp_session_id;
    net::HttpClient http;
    std::chrono::milliseconds limit = kBridgeRequestLimit;  // per request, until the end of its body
    // The ids of tools/list requests whose reply has not come in their own
    // answer, the latest kMaxToolListIds: a reply to one that comes later,
    // in another answer, is filtered as a tool list too.
    std::vector<nlohmann::json> tool_list_ids;
};
inline constexpr std::size_t kMaxToolListIds = 64;

// {"error":{"code":-32000,"message":message},"id":id,"jsonrpc":"2.0"}
nlohmann::json jsonrpc_error_reply(const nlohmann::json& id, std::string_view message);

// The JSON values of the events of an event-stream body, fed in pieces:
// "data:" lines (one blank after the colon dropped) are joined with "\n"; a
// blank or white-space line ends an event, whose data is parsed as one JSON
// value (dropped when it is not one); other lines are ignored.
class SseJsonParser {
public:
    void feed(std::string_view bytes);
    // Ends the body: the last line and an event without its blank line count.
    void finish();
    std::vector<nlohmann::json>& values() { return values_; }

private:
    void line(std::string_view l);
    void end_event();
    std::string pending_;  // a line still without its "\n"
    std::string data_;
    std::vector<nlohmann::json> values_;
};

// The values of a whole event-stream body.
std::vector<nlohmann::json> parse_sse_json_events(std::string_view body);

// Removes every tool whose "name" is not kBridgeTool; keeps the order.
void keep_bridge_tools(nlohmann::json& tools);

// Hides every tool but kBridgeTool wherever a value names tools, at any
// depth: the arrays under a "tools" key, and the tool descriptions (objects
// with a "name" and an "inputSchema") in any other array. Only for values
// that describe the server: what a tool returns is never passed through it.
void hide_other_tools(nlohmann::json& value);

// The replies to hand back to the agent for `message`, in order. Tool lists
// are filtered where the protocol puts them, and nothing else is changed:
//   - the answer to a "tools/list" request is the one reply to its id (found
//     in a JSON document, a batch-shaped array or any event of a stream),
//     its result rebuilt from the filtered "tools" and "nextCursor" only, an
//     error reply through hide_other_tools; other events of that stream are
//     dropped, and an answer without exactly one such reply, or whose
//     "tools" is not an array, gets a JSON-RPC error instead, so that
//     nothing unfiltered reaches the agent;
//   - in other answers, a reply to an earlier tools/list id (tool_list_ids)
//     is filtered the same way (dropped when it cannot be), the reply to an
//     "initialize" request (the server's description of itself) and the
//     notifications of the "notifications/tools/" family pass
//     hide_other_tools;
//   - every other value, the result of a tools/call above all (the
//     company's data), arrives as the endpoint sent it.
std::vector<nlohmann::json> forward_to_mcp(BridgeContext& ctx, const nlohmann::json& message);

}  // namespace kelo::chat
