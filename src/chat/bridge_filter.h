#pragma once
// What the bridge lets an agent send to the back end's MCP endpoint, decided
// for one line of the agent's input: a pure function, no I/O and no state,
// safe on any text.
//
// A message is let through when its "method" is, after the JSON escapes are
// decoded and compared byte for byte:
//   "initialize", "ping" or "tools/list" (with or without an "id");
//   "tools/call" whose "params" is an object with "name" == kBridgeTool
//     ("finance\u005fdre" is that name; "Finance_dre" is another tool);
//   a notification: no "id" member and a method beginning "notifications/".
// Anything else never reaches the endpoint and gets an answer from the bridge
// itself, jsonrpc_error_reply (code -32000), with the message's "id" (null
// when it has none):
//   a tools/call of another tool (no name string: the empty name)
//     "A ferramenta {} não está liberada no Antigravity."
//   another method, also "TOOLS/CALL" or a notification method with an "id"
//     "O método {} não está liberado no Antigravity."
//   a value with no "method" string (a non-object, or a reply to a request
//   of the server's): the same text with the empty method, and id null, as
//   its own "id" belongs to the server's numbering, not the agent's
//   a message in which an object, at any depth, has the same key twice
//   (escapes decoded), since parsers differ on which one counts; id null
//   when the repeated key is the message's own "id"
//     "A mensagem repete a chave {} e não foi encaminhada."
// A batch (a JSON array) is judged entry by entry by the same rule: each
// allowed entry is relayed as a message of its own, each other entry gets its
// refusal, in the batch's order, and the answers go back as one array. An
// empty batch gets one refusal, id null, not in an array:
//     "O lote de mensagens está vazio."
// A line that is not one JSON value after white space is trimmed (blank,
// half-written, two values) gives no steps: it is ignored.
#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

namespace kelo::chat {

struct BridgeStep {
    enum class Kind { Forward, Reply };
    Kind kind;
    // Forward: the message for the endpoint; Reply: the bridge's own answer.
    nlohmann::json message;
};

struct BridgeLine {
    bool batch = false;             // the answers go back as one array (a batch)
    std::vector<BridgeStep> steps;  // in the order of the line's messages
};

BridgeLine filter_bridge_line(std::string_view line);

}  // namespace kelo::chat
