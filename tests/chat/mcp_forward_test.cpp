// The event-stream reading, tool filter and error reply of the MCP relay.
#include <gtest/gtest.h>

#include "chat/mcp_forward.h"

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

}  // namespace
}  // namespace kelo::chat
