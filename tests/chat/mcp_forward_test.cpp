// The event-stream reading, tool filter and error reply of the MCP relay.
#include <gtest/gtest.h>

#include "chat/mcp_forward.h"
#include "fakes/kelo_backend.h"

namespace kelo::chat {
namespace {

using Json = nlohmann::json;

TEST(SseJsonEvents, EventsLinesAndPieces) {
    struct Case {
        const char* body;
        std::vector<Json> values;
    } cases[] = {
        {"data: {\"a\":1}\n\ndata: {\"b\":\ndata: 2}\n\n", {Json{{"a", 1}}, Json{{"b", 2}}}},
        {"event: message\r\nid: 7\r\ndata:[1]\r\n\r\n", {Json::array({1})}},
        {"data: {\"last\":true}", {Json{{"last", true}}}},
        {"data: 1\n   \ndata: 2\n\t\n", {Json(1), Json(2)}},
        {"data:\ndata: 3\n\n", {Json(3)}},
        {": comment\nretry: 5\ndata: not Json\n\ndata: \"ok\"\n\n", {Json("ok")}},
        {"DATA: 1\n\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_sse_json_events(c.body), c.values) << c.body;

    // The same stream fed a byte at a time, CR LF split between pieces.
    std::string body = "data: {\"x\":\r\ndata: [1,2]}\r\n\r\ndata: 9";
    SseJsonParser p;
    for (char ch : body) p.feed(std::string_view(&ch, 1));
    p.finish();
    EXPECT_EQ(p.values(), (std::vector<Json>{Json::parse(R"({"x":[1,2]})"), Json(9)}));
}

TEST(BridgeTools, KeepsOnlyTheAllowedToolAndWritesErrorReplies) {
    auto tools = Json::parse(R"([{"name":"a"},{"name":"finance_dre","x":1},{"name":5},"finance_dre",{"name":"b"}])");
    keep_bridge_tools(tools);
    EXPECT_EQ(tools, Json::parse(R"([{"name":"finance_dre","x":1}])"));
    EXPECT_EQ(jsonrpc_error_reply(Json(nullptr), "m").dump(),
              R"({"error":{"code":-32000,"message":"m"},"id":null,"jsonrpc":"2.0"})");
    EXPECT_EQ(jsonrpc_error_reply("abc", "m")["id"], "abc");
}

// Whatever shape the endpoint gives its answer, no tool but the allowed one
// reaches the agent; a tools/list answer that cannot be read well enough to
// filter becomes an error for its id.
TEST(BridgeTools, EveryShapeOfAnswerIsFiltered) {
    const std::string tools = R"([{"name":"sales_list","inputSchema":{}},{"name":"finance_dre","inputSchema":{}},)"
                              R"({"name":"stock_list","inputSchema":{}}])";
    const std::string only = R"([{"inputSchema":{},"name":"finance_dre"}])";
    const std::string reply = R"({"jsonrpc":"2.0","id":1,"result":{"tools":)" + tools + "}}";
    const std::string notice =
        R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed","params":{"tools":)" + tools + "}}";
    const std::string kept = R"({"id":1,"jsonrpc":"2.0","result":{"tools":)" + only + "}}";
    const std::string data = R"({"structuredContent":{"tools":["hammer","saw"],"inventory":{"tools":)"
                             R"([{"name":"drill","qty":2}]},"rows":[{"name":"Q1","inputSchema":"n/a"}]}})";
    const std::string data_reply = R"({"jsonrpc":"2.0","id":1,"result":)" + data + "}";
    const std::string data_kept = R"({"id":1,"jsonrpc":"2.0","result":)" + Json::parse(data).dump() + "}";
    const std::string log = R"({"jsonrpc":"2.0","method":"notifications/message","params":)"
                            R"({"level":"info","data":{"tools":[{"name":"drill","inputSchema":{}}]}}})";
    const std::string json = "application/json";
    const std::string sse = "text/event-stream";
    struct Case {
        const char* what;
        std::string method;
        std::string type;
        std::string body;
        std::vector<std::string> out;  // the replies, compact; empty: the error for an unreadable list
    } cases[] = {
        {"one document", "tools/list", json, reply, {kept}},
        {"a batch-shaped array", "tools/list", json, "[" + reply + "]", {kept}},
        {"tools in an earlier notification event",
         "tools/list",
         sse,
         "data: " + notice + "\n\ndata: " + reply + "\n\n",
         {kept}},
        {"several events, the reply in two data lines",
         "tools/list",
         sse,
         "event: message\ndata: " + notice + "\n\nevent: message\ndata: " + reply.substr(0, 24) +
             "\ndata: " + reply.substr(24) + "\n\n",
         {kept}},
        {"a structured copy of the list and meta data",
         "tools/list",
         json,
         R"({"jsonrpc":"2.0","id":1,"result":{"structuredContent":{"tools":)" + tools + R"(},"tools":)" + tools +
             R"(,"nextCursor":"p2","_meta":{"all":)" + tools + "}}}",
         {R"({"id":1,"jsonrpc":"2.0","result":{"nextCursor":"p2","tools":)" + only + "}}"}},
        {"an error reply",
         "tools/list",
         json,
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"no","data":{"tools":)" + tools + "}}}",
         {R"({"error":{"code":-1,"data":{"tools":)" + only + R"(},"message":"no"},"id":1,"jsonrpc":"2.0"})"}},
        {"tools as an object", "tools/list", json, R"({"jsonrpc":"2.0","id":1,"result":{"tools":{"a":{}}}})", {}},
        {"no reply to the id", "tools/list", sse, "data: " + notice + "\n\n", {}},
        {"two replies to the id", "tools/list", json, "[" + reply + "," + reply + "]", {}},
        {"another method's answer",
         "initialize",
         sse,
         "data: " + notice + "\n\ndata: " + R"({"jsonrpc":"2.0","id":1,"result":{"tools":)" + tools +
             R"(,"x":[{"name":"stock_list","inputSchema":{}},3]}})" + "\n\n",
         {R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed","params":{"tools":)" + only + "}}",
          R"({"id":1,"jsonrpc":"2.0","result":{"tools":)" + only + R"(,"x":[3]}})"}},
        // A tool's result is the company's data: it arrives whole, whatever
        // its keys, also behind a notice of the tool list.
        {"an allowed tool's result", "tools/call", json, data_reply, {data_kept}},
        {"an allowed tool's result in a stream after a tool-list notice",
         "tools/call",
         sse,
         "data: " + notice + "\n\ndata: " + data_reply + "\n\n",
         {R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed","params":{"tools":)" + only + "}}",
          data_kept}},
        {"a log notice with data and then the tool's result",
         "tools/call",
         sse,
         "data: " + log + "\n\ndata: " + data_reply + "\n\n",
         {Json::parse(log).dump(), data_kept}},
    };
    for (const auto& c : cases) {
        test::KeloBackendFake backend;
        backend.route("POST", "/mcp", [&c](const test::BackendCall&, test::FakeResponder& res) {
            res.send(200, c.body, {{"Content-Type", c.type}});
        });
        BridgeContext ctx{backend.base_url() + "/mcp", "tok", std::nullopt, net::HttpClient{},
                          std::chrono::seconds(20)};
        auto got = forward_to_mcp(ctx, Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", c.method}});
        std::vector<std::string> texts;
        for (const auto& v : got) texts.push_back(v.dump());
        auto want = c.out;
        if (want.empty())
            want = {jsonrpc_error_reply(1, "Kelo API não enviou uma lista de ferramentas legível.").dump()};
        EXPECT_EQ(texts, want) << c.what;
    }
}

// The reply to a tools/list request that came without it, and came later
// in the stream of another request, is a tool list there too; an id that
// another request takes up again belongs to that request, whose result
// arrives whole.
TEST(BridgeTools, ALateToolListIsFilteredByItsRequestsId) {
    const std::string tools = R"([{"name":"sales_list","inputSchema":{}},{"name":"finance_dre","inputSchema":{}}])";
    const std::string only = R"({"id":1,"jsonrpc":"2.0","result":{"tools":[{"inputSchema":{},"name":"finance_dre"}]}})";
    const std::string late = R"({"jsonrpc":"2.0","id":1,"result":{"tools":)" + tools + "}}";
    const std::string pong = R"({"jsonrpc":"2.0","id":2,"result":{}})";
    struct Step {
        const char* method;
        int id;
        std::string body;              // an event stream
        std::vector<std::string> out;  // the replies, compact
    } steps[] = {
        {"tools/list",
         1,
         "data: {}\n\n",
         {jsonrpc_error_reply(1, "Kelo API não enviou uma lista de ferramentas legível.").dump()}},
        {"ping", 2, "data: " + late + "\n\ndata: " + pong + "\n\n", {only, Json::parse(pong).dump()}},
        {"tools/call", 1, "data: " + late + "\n\n", {Json::parse(late).dump()}},
        {"ping",
         2,
         "data: " + late + "\n\ndata: " + pong + "\n\n",
         {Json::parse(late).dump(), Json::parse(pong).dump()}},
    };
    test::KeloBackendFake backend;
    std::size_t at = 0;
    backend.route("POST", "/mcp", [&](const test::BackendCall&, test::FakeResponder& res) {
        res.send(200, steps[at].body, {{"Content-Type", "text/event-stream"}});
    });
    BridgeContext ctx{backend.base_url() + "/mcp", "tok", std::nullopt, net::HttpClient{}, std::chrono::seconds(20)};
    for (; at < std::size(steps); ++at) {
        const Step& s = steps[at];
        std::vector<std::string> texts;
        for (const auto& v : forward_to_mcp(ctx, Json{{"jsonrpc", "2.0"}, {"id", s.id}, {"method", s.method}}))
            texts.push_back(v.dump());
        EXPECT_EQ(texts, s.out) << "step " << at << ": " << s.method;
    }
}

}  // namespace
}  // namespace kelo::chat
