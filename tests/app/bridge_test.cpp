// The bridge mode as a process: the real executable between a scripted
// agent (its standard input and output) and the fake back end's MCP endpoint.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>

#include "chat/bridge.h"
#include "fakes/kelo_backend_chat.h"
#include "fakes/source_tree.h"
#include "platform/process.h"

namespace kelo {
namespace {

using nlohmann::json;

// One run of the process: its exit code, its output lines parsed as JSON, and its error output.
// The code stays at -1 when the process could not be started or its output could not be read to
// the end.
struct BridgeRun {
    int code = -1;
    std::vector<json> replies;
    std::string err;
};

platform::SpawnOptions bridge_options(const std::string& url, const std::string& token = "tok") {
    platform::SpawnOptions opts;
    // Runs the built client from the build tree, so that executable has to exist before these
    // tests start.
    opts.program = kelo::test::binary_dir() + "/src/kelo-client";
    opts.args = {"--agy-mcp-bridge", "ignored"};
    // The endpoint and the token reach the bridge through its environment; the argument after the
    // mode's flag carries neither.
    opts.env = {{"KELO_AGY_MCP_URL", url}, {"KELO_AGY_MCP_TOKEN", token}};
    return opts;
}

// Feeds the whole input to a new process and collects everything it wrote. Each call starts its
// own bridge, so no session id carries over from one run to the next.
BridgeRun run_bridge(const std::string& url, const std::string& input, const std::string& token = "tok") {
    auto child = platform::ChildProcess::spawn(bridge_options(url, token));
    EXPECT_TRUE(child);
    if (!child) return {};
    // One deadline covers writing, both reads and the wait, so a stuck bridge costs 60 s in all
    // and not 60 s per step.
    auto deadline = platform::deadline_in(std::chrono::seconds(60));
    // stdin is closed right after the input. That tells the bridge that no more messages will
    // come; without it the bridge would keep waiting and the reads to the end would last until the
    // deadline.
    EXPECT_TRUE((*child)->write_stdin(input, deadline));
    (*child)->close_stdin();
    BridgeRun run;
    auto out = (*child)->out().read_to_end(deadline);
    auto err = (*child)->err().read_to_end(deadline);
    auto status = (*child)->wait(deadline);
    EXPECT_TRUE(out && err && status);
    if (!out || !err || !status) return run;
    run.code = status->code;
    run.err = *err;
    std::size_t at = 0;
    // Takes one JSON value per line. json::parse throws on a line that is not JSON, so stray text
    // on standard output fails the test. Afterwards at stands just past the last line break.
    for (std::size_t nl; (nl = out->find('\n', at)) != std::string::npos; at = nl + 1)
        run.replies.push_back(json::parse(out->substr(at, nl - at)));
    // Bytes left after the last line break would be a reply the loop did not see.
    EXPECT_EQ(at, out->size()) << "output not ended by a line break";
    return run;
}

// Builds one request line. params is sent even when empty, and dump() escapes line breaks inside
// strings, so a message cannot spill over into a second line.
std::string call(int id, std::string method, json params = json::object()) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
}

// The error the bridge makes itself. Replies are compared as JSON values, so the order of keys
// does not matter, and nullptr as the id stands for JSON null.
json error_reply(json id, std::string message) {
    return {{"error", {{"code", -32000}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

class Bridge : public ::testing::Test {
protected:
    test::KeloBackendFake backend;
    // Built from backend, so it has to be declared after it.
    test::FakeMcp mcp{backend};
    std::string url() { return backend.base_url() + "/mcp"; }
};

TEST_F(Bridge, RelaysFiltersAndRefusesTools) {
    // Ten lines go in and seven replies come out. The blank line, the broken {half and the
    // initialized notification get none; the other notification, a tools/call, is refused and does
    // get one. Some lines end in CR LF, which is accepted as well.
    std::string input = call(1, "initialize") + "\n   \r\n{half\n" +
                        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                        "\r\n" +
                        call(2, "tools/list") +
                        call(3, "tools/call", {{"name", "finance_dre"}, {"arguments", json::object()}}) +
                        call(4, "tools/call", {{"name", "stock_list"}}) +
                        R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"x"}})"
                        "\n" +
                        call(5, "tools/call") + call(6, "ping");
    auto run = run_bridge(url(), input);
    EXPECT_EQ(run.code, 0);
    // The unreadable line is skipped without a word on the error output.
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(run.replies.size(), 7u);
    EXPECT_EQ(run.replies[0]["result"]["serverInfo"]["name"], "kelo-api");
    auto tools = run.replies[1]["result"]["tools"];
    // The endpoint's list is cut down to the one tool that may be called.
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0]["name"], "finance_dre");
    EXPECT_EQ(run.replies[2]["result"]["content"][0]["text"], "DRE ok");
    EXPECT_EQ(run.replies[3], error_reply(4, "A ferramenta stock_list não está liberada no Antigravity."));
    // The refused call had no id, so its error carries a null one.
    EXPECT_EQ(run.replies[4], error_reply(nullptr, "A ferramenta x não está liberada no Antigravity."));
    // A tools/call without a name is refused as a tool with an empty name, hence the two spaces.
    EXPECT_EQ(run.replies[5], error_reply(5, "A ferramenta  não está liberada no Antigravity."));
    EXPECT_EQ(run.replies[6]["id"], 6);

    // Forwarded: initialize, the notification, tools/list, the allowed call, ping.
    auto reqs = backend.requests_to("POST", "/mcp");
    ASSERT_EQ(reqs.size(), 5u);
    // The first request cannot have a session id: it is learnt from the answer to initialize and
    // sent with each later message.
    EXPECT_FALSE(reqs[0].has_header("mcp-session-id"));
    for (std::size_t i = 1; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].header("mcp-session-id"), "sess-1");
    for (auto& r : reqs) {
        EXPECT_EQ(r.header("authorization"), "Bearer tok");
        EXPECT_EQ(r.header("accept"), "application/json, text/event-stream");
    }
    // Bodies are relayed with their keys in ascending order.
    EXPECT_EQ(reqs[3].body,
              R"({"id":3,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{},"name":"finance_dre"}})");
}

TEST_F(Bridge, EventStreamAndUnreadableAnswers) {
    struct Case {
        test::McpReply mode;
        bool answered;  // the result arrives; else a JSON-RPC error
    } cases[] = {
        {test::McpReply::EventStream, true},
        {test::McpReply::SplitEvent, true},
        {test::McpReply::OpenStream, true},  // the stream stays open: the reply is relayed all the same
        {test::McpReply::Garbage, false},
        // Other shapes of the answer: the tool list is filtered in each.
        {test::McpReply::Batch, true},
        {test::McpReply::ToolEvents, true},
    };
    for (const auto& c : cases) {
        mcp.set_reply(c.mode);
        // The second message shows that the bridge goes on after each form of answer, the
        // unreadable one included.
        auto run = run_bridge(url(), call(1, "tools/list") + call(2, "ping"));
        EXPECT_EQ(run.code, 0);
        ASSERT_EQ(run.replies.size(), 2u) << static_cast<int>(c.mode);
        // Searches the whole reply as text, so a hidden tool's name is found wherever it stands
        // and whether the reply is an object or an array.
        for (const auto& r : run.replies)
            for (const char* hidden : {"sales_list", "stock_list"})
                EXPECT_EQ(r.dump().find(hidden), std::string::npos) << static_cast<int>(c.mode) << ": " << r;
        if (c.answered) {
            // Some modes deliver the reply inside an array; it is unwrapped so that the same
            // checks fit them all.
            const json& reply = run.replies[0].is_array() ? run.replies[0][0] : run.replies[0];
            EXPECT_EQ(reply["id"], 1) << static_cast<int>(c.mode);
            // Compares the full list: filtering removes the other tools but leaves the description
            // and schema of the allowed one as they were.
            EXPECT_EQ(reply["result"]["tools"], json::parse(R"([{"description":"ferramenta finance_dre",)"
                                                            R"("inputSchema":{},"name":"finance_dre"}])"))
                << static_cast<int>(c.mode);
            const json& pong = run.replies[1].is_array() ? run.replies[1][0] : run.replies[1];
            EXPECT_EQ(pong["id"], 2);
        } else {
            EXPECT_EQ(run.replies[0], error_reply(1, "Kelo API não enviou uma resposta legível."));
        }
    }
}

TEST_F(Bridge, SessionIdClearedOnNotFoundAndErrorsForIdsOnly) {
    // The session id "old" is learnt, sent, refused with 404 and forgotten.
    auto served = std::make_shared<std::atomic<int>>(0);  // the fake may copy its handlers
    backend.route("POST", "/mcp-expiring", [served](const test::BackendCall& c, test::FakeResponder& res) {
        // Three requests are expected. The first answer hands out the id "old", the second request
        // brings it and gets a 404, and the third comes without it and is answered normally.
        int n = ++*served;
        if (n == 1)
            return res.send(200, R"({"jsonrpc":"2.0","id":1,"result":{}})",
                            {{"Mcp-Session-Id", "old"}, {"Content-Type", "application/json"}});
        if (c.req.header("mcp-session-id") == "old") return res.send(404, "", {});
        res.send(200, R"({"jsonrpc":"2.0","id":3,"result":{}})", {{"Content-Type", "application/json"}});
    });
    // Call 2 is not repeated after the 404: its sender gets the error, and only the next message
    // goes out without the id. The count of three requests below confirms it.
    auto run =
        run_bridge(backend.base_url() + "/mcp-expiring", call(1, "initialize") + call(2, "ping") + call(3, "ping"));
    ASSERT_EQ(run.replies.size(), 3u);
    EXPECT_EQ(run.replies[1], error_reply(2, "Kelo API recusou a chamada (404 Not Found)."));
    auto reqs = backend.requests_to("POST", "/mcp-expiring");
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1].header("mcp-session-id"), "old");
    EXPECT_FALSE(reqs[2].has_header("mcp-session-id"));

    // From here on the endpoint answers 500. An id that is present but null makes a message a
    // request, which gets an error; a message with no id at all gets nothing. So three lines give
    // two replies.
    mcp.set_status(500);
    auto refused = run_bridge(url(), R"({"jsonrpc":"2.0","id":null,"method":"ping"})"
                                     "\n" +
                                         std::string(R"({"jsonrpc":"2.0","method":"notifications/x"})") + "\n" +
                                         R"([{"jsonrpc":"2.0","id":9,"method":"ping"}])"
                                         "\n");
    ASSERT_EQ(refused.replies.size(), 2u);
    EXPECT_EQ(refused.replies[0], error_reply(nullptr, "Kelo API recusou a chamada (500 Internal Server Error)."));
    // The batch's request is answered in the batch's own array.
    EXPECT_EQ(refused.replies[1],
              json::array({error_reply(9, "Kelo API recusou a chamada (500 Internal Server Error).")}));
}

TEST_F(Bridge, OnlyTheAllowedMessagesReachTheEndpoint) {
    auto tool_refused = [](json id, std::string name) {
        return error_reply(id, "A ferramenta " + name + " não está liberada no Antigravity.");
    };
    auto method_refused = [](json id, std::string method) {
        return error_reply(id, "O método " + method + " não está liberado no Antigravity.");
    };
    std::string input =
        // A batch: each entry is judged by itself, the answers come back as one array.
        R"([{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"stock_list"}},)"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/list"},)"
        R"({"jsonrpc":"2.0","id":3,"method":"resources/read","params":{"uri":"kelo://x"}},)"
        R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"stock_list"}},)"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"},)"
        R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"finance_dre"}}])"
        "\n" +
        call(5, "resources/read", {{"uri", "kelo://x"}}) + call(6, "TOOLS/CALL", {{"name", "stock_list"}}) +
        call(7, "tools/call", {{"name", "Finance_dre"}}) +
        R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"finance\u005fdre"}})"
        "\n"
        R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"stock_list","name":"finance_dre"}})"
        "\n"
        R"({"jsonrpc":"2.0","id":10,"method":"resources/read","method":"ping"})"
        "\n" +
        R"({"jsonrpc":"2.0","method":"resources/read"})"
        "\n"
        "[]\n";
    auto run = run_bridge(url(), input);
    EXPECT_EQ(run.code, 0);

    // Reached the endpoint: the batch's tools/list, notification and allowed
    // call, each on its own, and the escaped allowed call, as decoded.
    auto bodies = mcp.bodies();
    // Three from the batch and one from the line with the escaped name; nothing that was refused
    // is among them.
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_EQ(bodies[0], json::parse(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
    EXPECT_EQ(bodies[1], json::parse(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    EXPECT_EQ(bodies[2]["params"]["name"], "finance_dre");
    EXPECT_EQ(bodies[3],
              json::parse(R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"finance_dre"}})"));

    ASSERT_EQ(run.replies.size(), 9u);

    const json& batch = run.replies[0];
    ASSERT_TRUE(batch.is_array()) << batch;
    // Six entries give five answers, in the order of the entries: only the allowed notification
    // has none.
    ASSERT_EQ(batch.size(), 5u) << batch;
    EXPECT_EQ(batch[0], tool_refused(1, "stock_list"));
    EXPECT_EQ(batch[1]["id"], 2);
    EXPECT_EQ(batch[1]["result"]["tools"].size(), 1u) << batch[1];
    EXPECT_EQ(batch[1]["result"]["tools"][0]["name"], "finance_dre");
    EXPECT_EQ(batch[2], method_refused(3, "resources/read"));
    // A refused message without an id still gets its error, in its own place and with a null id.
    EXPECT_EQ(batch[3], tool_refused(nullptr, "stock_list"));
    EXPECT_EQ(batch[4]["result"]["content"][0]["text"], "DRE ok");

    EXPECT_EQ(run.replies[1], method_refused(5, "resources/read"));
    EXPECT_EQ(run.replies[2], method_refused(6, "TOOLS/CALL"));
    EXPECT_EQ(run.replies[3], tool_refused(7, "Finance_dre"));
    EXPECT_EQ(run.replies[4]["id"], 8);
    EXPECT_EQ(run.replies[4]["result"]["content"][0]["text"], "DRE ok");
    // The last of the two names is an allowed tool, so it is the repetition alone that stops this
    // message.
    EXPECT_EQ(run.replies[5], error_reply(9, "A mensagem repete a chave name e não foi encaminhada."));
    EXPECT_EQ(run.replies[6], error_reply(10, "A mensagem repete a chave method e não foi encaminhada."));
    EXPECT_EQ(run.replies[7], method_refused(nullptr, "resources/read"));
    // An empty batch is answered with a single error object, not with an empty array.
    EXPECT_EQ(run.replies[8], error_reply(nullptr, "O lote de mensagens está vazio."));
}

// The agent closes its end of the bridge's output: the write fails and the
// bridge ends with code 0, not by SIGPIPE.
TEST_F(Bridge, ClosedOutputEndsTheRunWithCodeZero) {
    auto child = platform::ChildProcess::spawn(bridge_options(url()));
    ASSERT_TRUE(child);
    (*child)->out().close();
    // The reading end is closed before any input is sent, so not even the first reply can be
    // written.
    auto deadline = platform::deadline_in(std::chrono::seconds(60));
    ASSERT_TRUE((*child)->write_stdin(call(1, "ping") + call(2, "ping"), deadline));
    (*child)->close_stdin();
    auto status = (*child)->wait(deadline);
    ASSERT_TRUE(status) << "the bridge did not end within 60 s";
    // Zero here means that the process ended by itself and was not killed by a signal.
    EXPECT_EQ(status->signal, 0);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(mcp.bodies().size(), 1u);  // it stopped at the first reply it could not write
}

TEST_F(Bridge, TokenOnlyToSafeAddressesAndUnreachableBackEnd) {
    // Names under .invalid are reserved and do not resolve, so no real host is contacted. The
    // address is plain http and not on the loopback.
    auto plain = run_bridge("http://example.invalid/mcp", call(1, "ping"));
    ASSERT_EQ(plain.replies.size(), 1u);
    EXPECT_EQ(plain.replies[0]["error"]["message"].get<std::string>().rfind("Kelo API indisponível: ", 0), 0u);

    std::string closed;
    {
        // Destroyed at the end of the block, so the URL kept in closed points to a port where
        // nothing listens.
        test::KeloBackendFake gone;
        closed = gone.base_url() + "/mcp";
    }
    // Neither message can be delivered, but only the one with an id gets an error back.
    auto down = run_bridge(closed, call(7, "ping") + R"({"jsonrpc":"2.0","method":"notifications/n"})"
                                                     "\n");
    ASSERT_EQ(down.replies.size(), 1u);
    EXPECT_EQ(down.replies[0]["id"], 7);
    auto message = down.replies[0]["error"]["message"].get<std::string>();
    EXPECT_EQ(message.rfind("Kelo API indisponível: ", 0), 0u);
    // The text passed to the agent must not give away the address that was tried.
    EXPECT_EQ(message.find("127.0.0.1"), std::string::npos) << message;

    // A line past the length limit is ignored whole, as a line that is no
    // JSON is, and the next one is answered.
    std::string huge = R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"x":")";
    // The value alone fills the limit, so the braces and keys around it push the line past it. The
    // line is otherwise well-formed JSON, which leaves its length as the only reason to skip it.
    huge.append(chat::kBridgeMaxLine, 'a');
    huge += "\"}}\n";
    auto long_line = run_bridge(url(), huge + call(6, "ping"));
    EXPECT_EQ(long_line.code, 0);
    ASSERT_EQ(long_line.replies.size(), 1u);
    EXPECT_EQ(long_line.replies[0]["id"], 6);

    // FF and FE cannot occur in UTF-8. Unlike a line that is merely not JSON, such a line ends the
    // run: the ping before it is answered, the one after it is not, and the exit code is 1.
    auto bad_input = run_bridge(url(), call(1, "ping") + "\xff\xfe\n" + call(2, "ping"));
    EXPECT_EQ(bad_input.code, 1);
    EXPECT_EQ(bad_input.replies.size(), 1u);
}

}  // namespace
}  // namespace kelo
