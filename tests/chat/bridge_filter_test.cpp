// The bridge's rule for what an agent's line may send to the back end.
#include <gtest/gtest.h>

#include "chat/bridge_filter.h"
#include "chat/mcp_forward.h"

namespace kelo::chat {
namespace {

using Json = nlohmann::json;
using Kind = BridgeStep::Kind;

// One step a line should produce. Both fields are compared, so a refusal with the right text under
// the wrong id fails as well.
struct Expected {
    Kind kind;
    Json message;  // Forward: the message relayed; Reply: the error reply
};

// The text is parsed before it is compared, so spacing and escapes do not count. A line that
// spells the method `tools\/call` matches an expectation that spells it `tools/call`.
Expected fwd(const char* message) { return {Kind::Forward, Json::parse(message)}; }
// The id is taken as Json so that a number and nullptr can both be passed; nullptr becomes a JSON
// null, the id of a reply that cannot name its request.
Expected tool_refused(Json id, const std::string& name) {
    return {Kind::Reply, jsonrpc_error_reply(id, "A ferramenta " + name + " não está liberada no Antigravity.")};
}
Expected method_refused(Json id, const std::string& method) {
    return {Kind::Reply, jsonrpc_error_reply(id, "O método " + method + " não está liberado no Antigravity.")};
}
Expected repeat_refused(Json id, const std::string& key) {
    return {Kind::Reply, jsonrpc_error_reply(id, "A mensagem repete a chave " + key + " e não foi encaminhada.")};
}

// Runs one line through the filter and compares the steps in order. A failed ASSERT only leaves
// this function, so the loops in the tests go on to their next line, and the trace tells which
// line failed.
void expect_line(const std::string& line, bool batch, const std::vector<Expected>& steps) {
    SCOPED_TRACE(line);
    BridgeLine got = filter_bridge_line(line);
    EXPECT_EQ(got.batch, batch);
    // The sizes must agree before the loop, which indexes got.steps by the positions of the
    // expected steps.
    ASSERT_EQ(got.steps.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(got.steps[i].kind, steps[i].kind) << i;
        EXPECT_EQ(got.steps[i].message, steps[i].message) << i;
    }
}

// One message per line, so each case has one step, or none when the text is not JSON. Names are
// compared exactly: a capital letter, a trailing space or a trailing slash is enough for a
// refusal. A refused message is answered even without an id, and the refusal repeats the name as
// it was sent, after decoding.
TEST(BridgeFilter, SingleMessagesByMethodAndToolName) {
    struct Case {
        std::string line;
        std::vector<Expected> steps;
    } cases[] = {
        // Let through, with or without an id.
        {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})",
         {fwd(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})")}},
        {R"( {"id":"a","method":"ping"} )", {fwd(R"({"id":"a","method":"ping"})")}},
        {R"({"method":"ping"})", {fwd(R"({"method":"ping"})")}},
        {R"({"id":2,"method":"tools/list"})", {fwd(R"({"id":2,"method":"tools/list"})")}},
        {R"({"id":3,"method":"tools/call","params":{"name":"finance_dre","arguments":{"x":1}}})",
         {fwd(R"({"id":3,"method":"tools/call","params":{"name":"finance_dre","arguments":{"x":1}}})")}},
        // Escapes are decoded before the names are compared.
        {R"({"id":4,"method":"tools\/call","params":{"name":"finance\u005fdre"}})",
         {fwd(R"({"id":4,"method":"tools/call","params":{"name":"finance_dre"}})")}},
        {R"({"method":"notifications/initialized"})", {fwd(R"({"method":"notifications/initialized"})")}},
        {R"({"method":"notifications/cancelled","params":{"requestId":3}})",
         {fwd(R"({"method":"notifications/cancelled","params":{"requestId":3}})")}},

        // Other tools: the refusal names them; no name string is the empty name.
        {R"({"id":5,"method":"tools/call","params":{"name":"stock_list"}})", {tool_refused(5, "stock_list")}},
        {R"({"id":6,"method":"tools/call","params":{"name":"Finance_dre"}})", {tool_refused(6, "Finance_dre")}},
        {R"({"id":7,"method":"tools/call","params":{"name":"FINANCE_DRE"}})", {tool_refused(7, "FINANCE_DRE")}},
        {R"({"id":8,"method":"tools/call","params":{"name":"finance_dre "}})", {tool_refused(8, "finance_dre ")}},
        {R"({"id":9,"method":"tools/call","params":{"name":"stock\u005flist"}})", {tool_refused(9, "stock_list")}},
        {R"({"id":10,"method":"tools/call"})", {tool_refused(10, "")}},
        {R"({"id":11,"method":"tools/call","params":["finance_dre"]})", {tool_refused(11, "")}},
        {R"({"id":12,"method":"tools/call","params":{"name":["finance_dre"]}})", {tool_refused(12, "")}},
        {R"({"method":"tools/call","params":{"name":"x"}})", {tool_refused(nullptr, "x")}},
        {R"({"id":null,"method":"tools/call","params":{"name":"x"}})", {tool_refused(nullptr, "x")}},

        // Other methods, also in other spellings, and notification methods
        // sent as requests.
        {R"({"id":13,"method":"resources/read","params":{"uri":"file:///x"}})", {method_refused(13, "resources/read")}},
        {R"({"id":14,"method":"prompts/get"})", {method_refused(14, "prompts/get")}},
        {R"({"id":15,"method":"TOOLS/CALL","params":{"name":"stock_list"}})", {method_refused(15, "TOOLS/CALL")}},
        {R"({"id":16,"method":"Tools/List"})", {method_refused(16, "Tools/List")}},
        {R"({"id":17,"method":"tools/call/"})", {method_refused(17, "tools/call/")}},
        {R"({"id":18,"method":"notifications/initialized"})", {method_refused(18, "notifications/initialized")}},
        {R"({"method":"resources/read"})", {method_refused(nullptr, "resources/read")}},
        {R"({"method":"notifications"})", {method_refused(nullptr, "notifications")}},
        {R"({"method":"Notifications/x"})", {method_refused(nullptr, "Notifications/x")}},

        // No method string: answered with id null, whatever "id" it holds.
        {R"({"id":19,"result":{}})", {method_refused(nullptr, "")}},
        {R"({"id":20,"method":5})", {method_refused(nullptr, "")}},
        {R"("tools/call")", {method_refused(nullptr, "")}},
        {"42", {method_refused(nullptr, "")}},

        // Not one JSON value: ignored.
        {"", {}},
        {"   ", {}},
        {R"({"id":1,"method":"ping")", {}},
        {R"({"method":"ping"} {"method":"ping"})", {}},
    };
    // The batch flag is false for the ignored lines too, so only the empty step list sets them
    // apart.
    for (const auto& c : cases) expect_line(c.line, false, c.steps);
}

// A parser that keeps one of two equal keys would hide the other from the filter, so a repetition
// is refused before method or tool name matter. This holds at any depth tried here: the message
// itself, its params and the arguments inside them. The two orders of `finance_dre` and
// `stock_list` get the same refusal, and so does `params` repeated with equal values.
TEST(BridgeFilter, RepeatedKeysAreRefusedWhateverValueWouldWin) {
    struct Case {
        std::string line;
        std::vector<Expected> steps;
    } cases[] = {
        {R"({"id":1,"method":"tools/call","params":{"name":"finance_dre","name":"stock_list"}})",
         {repeat_refused(1, "name")}},
        {R"({"id":1,"method":"tools/call","params":{"name":"stock_list","name":"finance_dre"}})",
         {repeat_refused(1, "name")}},
        {R"({"id":2,"method":"ping","method":"resources/read"})", {repeat_refused(2, "method")}},
        {R"({"id":3,"method":"tools/call","params":{"name":"finance_dre","na\u006de":"stock_list"}})",
         {repeat_refused(3, "name")}},
        {R"({"id":4,"method":"tools/call","params":{"name":"finance_dre","arguments":{"a":1,"a":2}}})",
         {repeat_refused(4, "a")}},
        {R"({"id":5,"params":{},"params":{},"method":"ping"})", {repeat_refused(5, "params")}},
        // The id itself repeated: which one is meant is unknown.
        {R"({"id":6,"id":7,"method":"ping"})", {repeat_refused(nullptr, "id")}},
        {R"({"method":"ping","params":{"id":1,"id":2},"id":8})", {repeat_refused(8, "id")}},
        // The same key in two objects is no repetition.
        {R"({"id":9,"method":"tools/call","params":{"name":"finance_dre","arguments":{"name":"x"}}})",
         {fwd(R"({"id":9,"method":"tools/call","params":{"name":"finance_dre","arguments":{"name":"x"}}})")}},
    };
    // The reply keeps the message's own id when that id is clear. In the case with id 8 the
    // repeated `id` sits inside params, so the answer still carries 8; with 6 and 7 both at the
    // top level it carries null.
    for (const auto& c : cases) expect_line(c.line, false, c.steps);
}

// Ten entries give ten steps in the same order, forwards and replies mixed. A refused entry does
// not hold back its neighbours: entry 2 is forwarded between the refusals of 1 and 3. Entries that
// are not objects, here the nested array and the number 7, are answered like a message with no
// method; the ping inside the nested array is not looked at as a message.
TEST(BridgeFilter, BatchesAreJudgedEntryByEntry) {
    expect_line(
        R"([{"id":1,"method":"tools/call","params":{"name":"stock_list"}},)"
        R"({"id":2,"method":"tools/list"},)"
        R"({"id":3,"method":"resources/read"},)"
        R"({"method":"notifications/initialized"},)"
        R"({"method":"tools/call","params":{"name":"x"}},)"
        R"({"id":4,"method":"tools/call","params":{"name":"finance_dre","name":"x"}},)"
        R"({"id":5,"method":"tools/call","params":{"name":"finance_dre"}},)"
        R"({"id":6,"id":7,"method":"ping"},)"
        R"([{"id":8,"method":"ping"}],)"
        R"(7])",
        true,
        {tool_refused(1, "stock_list"), fwd(R"({"id":2,"method":"tools/list"})"), method_refused(3, "resources/read"),
         fwd(R"({"method":"notifications/initialized"})"), tool_refused(nullptr, "x"), repeat_refused(4, "name"),
         fwd(R"({"id":5,"method":"tools/call","params":{"name":"finance_dre"}})"), repeat_refused(nullptr, "id"),
         method_refused(nullptr, ""), method_refused(nullptr, "")});
    // A repetition inside a nested array belongs to that entry alone.
    expect_line(R"([[{"a":1,"a":2}],{"id":1,"method":"ping"}])", true,
                {repeat_refused(nullptr, "a"), fwd(R"({"id":1,"method":"ping"})")});
    // An empty array is valid JSON but has no entry to answer, so it yields a single reply with id
    // null. The flag is false, which means the reply is not marked as part of a batch.
    expect_line("[]", false, {{Kind::Reply, jsonrpc_error_reply(nullptr, "O lote de mensagens está vazio.")}});
    // The closing bracket is lacking, so the whole line is not JSON. The complete entry in it is
    // not rescued, and the flag stays false although the line starts like a batch.
    expect_line(R"([{"id":1,"method":"ping"})", false, {});
}

}  // namespace
}  // namespace kelo::chat
