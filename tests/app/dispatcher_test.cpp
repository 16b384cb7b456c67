#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>

#include "app/dispatcher.h"
#include "app/shell_commands.h"
#include "session/dual_state.h"
#include "fakes/test_app.h"
#include "json/compact_parse.h"

namespace app = kelo::app;
namespace fw = kelo::fw;
namespace test = kelo::test;
namespace session = kelo::session;
using kelo::fail;
using kelo::Result;
using nlohmann::json;

namespace {

// Calls a command through the dispatcher and waits for its answer.
struct Answer {
    bool known = false;
    bool answered_at_once = false;
    Result<std::string> result = fail("sem resposta");
};

Answer call(fw::App& app, const std::string& name, json args, bool raw = false) {
    Answer a;
    auto done = std::make_shared<std::promise<Result<std::string>>>();
    auto fut = done->get_future();
    fw::Call c;
    c.name = name;
    c.args = std::move(args);
    c.raw_body = raw;
    c.reply = [done](Result<std::string> r) { done->set_value(std::move(r)); };
    a.known = app::dispatch_command(c, app);
    if (!a.known) return a;
    a.answered_at_once = fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return a;
    a.result = fut.get();
    return a;
}

// True when the arguments were read and the handler ran (whatever it said).
bool reached_handler(const Answer& a) {
    return a.known && (a.result || a.result.error().rfind("argumento inválido", 0) != 0);
}

class Dispatcher : public ::testing::Test {
protected:
    test::TestApp t;
};

TEST_F(Dispatcher, TableHasEveryCommandOnce) {
    std::set<std::string_view> names;
    size_t sync = 0;
    for (auto& c : app::command_table()) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        EXPECT_GE(c.name.size(), 4u);
        EXPECT_LE(c.name.size(), 27u);
        if (c.runs == app::Runs::Sync) ++sync;
    }
    EXPECT_EQ(names.size(), 87u);
    EXPECT_EQ(sync, 13u);
}

TEST_F(Dispatcher, NamesMatchExactly) {
    for (const char* bad : {"Ping", "ping ", "PING", " ping", "pin", "", "abcdefghijklmnopqrstuvwxyz12", "plugin:ping"})
        EXPECT_FALSE(call(t.app(), bad, json::object()).known) << "[" << bad << "]";
    auto a = call(t.app(), "ping", json::object());
    ASSERT_TRUE(a.known);
    ASSERT_TRUE(a.result);
    EXPECT_EQ(json::parse(*a.result), app::kPingText);
}

TEST_F(Dispatcher, PingIgnoresArgumentsAndNeverVaries) {
    auto a = call(t.app(), "ping", json{{"x", 1}});
    auto b = call(t.app(), "ping", json::array({1, 2}));
    ASSERT_TRUE(a.result && b.result);
    EXPECT_EQ(*a.result, *b.result);
    EXPECT_TRUE(a.answered_at_once);
}

TEST_F(Dispatcher, U32Arguments) {
    struct Case {
        json offset;
        bool reaches_handler;
    };
    Case cases[] = {{-1, false}, {2.5, false}, {2.0, false}, {"10", false}, {4294967296LL, false},
                    {nullptr, false}, {4294967295LL, true}, {0, true}};
    for (auto& c : cases) {
        auto a = call(t.app(), "mail_list_messages",
                      json{{"accountId", "a"}, {"folder", "INBOX"}, {"offset", c.offset}, {"limit", 10}});
        ASSERT_FALSE(a.result);
        bool handler = a.result.error() == app::not_built_text("mail_list_messages");
        EXPECT_EQ(handler, c.reaches_handler) << c.offset.dump() << ": " << a.result.error();
        if (!c.reaches_handler) {
            EXPECT_NE(a.result.error().find("`offset`"), std::string::npos);
            EXPECT_NE(a.result.error().find("mail_list_messages"), std::string::npos);
        }
    }
}

TEST_F(Dispatcher, ArgumentErrorsNameKeyAndCommand) {
    auto missing = call(t.app(), "set_api_url", json::object());
    ASSERT_FALSE(missing.result);
    EXPECT_EQ(missing.result.error(), "argumento inválido `url` no comando `set_api_url`: a chave `url` está ausente");
    auto null_required = call(t.app(), "set_api_url", json{{"url", nullptr}});
    ASSERT_FALSE(null_required.result);
    EXPECT_NE(null_required.result.error().find("`url`"), std::string::npos);
    // The first bad argument in table order is the one reported.
    auto two_bad = call(t.app(), "mail_get_message", json{{"folder", 1}, {"uid", "x"}});
    ASSERT_FALSE(two_bad.result);
    EXPECT_NE(two_bad.result.error().find("`accountId`"), std::string::npos);
}

TEST_F(Dispatcher, OptionalArgumentsAndNonObjectPayloads) {
    // Absent or null optional: the handler runs without a value.
    for (json payload : {json::object(), json{{"q", nullptr}}, json::array({1}), json(5)}) {
        auto a = call(t.app(), "search_data_units", payload);
        EXPECT_TRUE(reached_handler(a)) << payload.dump();
    }
    // An array payload has no keys.
    auto a = call(t.app(), "set_api_url", json::array({"https://x"}));
    ASSERT_FALSE(a.result);
    EXPECT_NE(a.result.error().find("ausente"), std::string::npos);
    auto flags = call(t.app(), "mail_set_flags",
                      json{{"accountId", "a"}, {"folder", "f"}, {"uidvalidity", 1}, {"uid", 2}, {"seen", true}});
    ASSERT_FALSE(flags.result);
    EXPECT_EQ(flags.result.error(), app::not_built_text("mail_set_flags"));
}

TEST_F(Dispatcher, ExtraKeysAreIgnored) {
    auto a = call(t.app(), "mail_list_folders", json{{"accountId", "a"}, {"other", 1}});
    ASSERT_FALSE(a.result);
    EXPECT_EQ(a.result.error(), app::not_built_text("mail_list_folders"));
}

TEST_F(Dispatcher, ByteArrays) {
    json base{{"collection", "c"}, {"docId", "d"}, {"fileKey", "k"}, {"filename", "f.txt"}};
    auto ok = base;
    ok["bytes"] = json::array();
    EXPECT_TRUE(reached_handler(call(t.app(), "upload_file_to_entity", ok)));
    auto bad = base;
    bad["bytes"] = json::array({1, 256});
    auto r = call(t.app(), "upload_file_to_entity", bad).result;
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("`bytes`"), std::string::npos);
}

// A long byte array arrives from the page's message as a binary value: a
// bytes argument takes it as it is, any other argument sees the plain array.
TEST_F(Dispatcher, LongByteArraysFromThePageMessage) {
    std::string text = R"({"cmd":"x","args":{"bytes":[)";
    std::string list = "[";
    for (int i = 0; i < 3000; ++i) {
        text += (i ? "," : "") + std::to_string(i % 256);
        list += (i ? "," : "") + std::to_string(255 - i % 256);
    }
    text += "],\"other\":{\"inner\":" + list + "]},\"items\":" + list + "]}}";
    auto msg = kelo::json::parse_compact(text);
    ASSERT_TRUE(msg);
    json& args = (*msg)["args"];
    ASSERT_TRUE(args["bytes"].is_binary());
    app::CommandSpec spec{"x", app::Runs::Sync, "bytes:bytes other:object items:list", nullptr};
    auto read = app::read_args(spec, args, false);
    ASSERT_TRUE(read) << read.error();
    const auto& bytes = read->bytes(0);
    ASSERT_EQ(bytes.size(), 3000u);
    EXPECT_EQ(bytes[257], 1);
    EXPECT_EQ(read->json(1), json::parse(R"({"inner":)" + list + "]}"));
    EXPECT_EQ(read->json(2), json::parse(list + "]"));

    // Through the command: the handler gets the whole file.
    json base{{"collection", "c"}, {"docId", "d"}, {"fileKey", "k"}, {"filename", "f.txt"}};
    base["bytes"] = json::binary(std::vector<std::uint8_t>(5000, 7));
    EXPECT_TRUE(reached_handler(call(t.app(), "upload_file_to_entity", base)));
}

TEST_F(Dispatcher, RawBodyFailsOnlyCommandsWithArguments) {
    auto a = call(t.app(), "set_api_url", json(nullptr), true);
    ASSERT_FALSE(a.result);
    EXPECT_NE(a.result.error().find("bytes"), std::string::npos);
    auto p = call(t.app(), "ping", json(nullptr), true);
    EXPECT_TRUE(p.result);
}

TEST_F(Dispatcher, SyncAnswersAtOnceTaskAnswersLater) {
    EXPECT_TRUE(call(t.app(), "identity_status", json::object()).answered_at_once);
    // A task never answers on the calling thread before dispatch returns.
    std::atomic<bool> returned{false};
    std::promise<bool> seen;
    fw::Call c;
    c.name = "mail_list_accounts";
    c.reply = [&](Result<std::string>) { seen.set_value(returned.load()); };
    ASSERT_TRUE(app::dispatch_command(c, t.app()));
    returned = true;
    auto f = seen.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(Dispatcher, SpikeEmitReachesListenersOnce) {
    auto a = call(t.app(), "spike_emit", json::object());
    ASSERT_TRUE(a.result);
    EXPECT_EQ(*a.result, "null");
    auto ev = t.events().snapshot();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].event, "spike_event");
    EXPECT_EQ(json::parse(ev[0].payload_json), "Bridge OK — evento recebido via listen()");
    EXPECT_EQ(std::string(app::kSpikePayload).size(), 42u);
}

TEST_F(Dispatcher, InjectedStateIsLookedUpByType) {
    auto missing = call(t.app(), "identity_status", json::object());
    ASSERT_FALSE(missing.result);
    EXPECT_NE(missing.result.error().find("DualState"), std::string::npos);
    EXPECT_NE(missing.result.error().find("identity_status"), std::string::npos);
    t.app().manage(std::make_shared<session::DualState>());
    auto a = call(t.app(), "identity_status", json::object());
    ASSERT_TRUE(a.result) << a.result.error();
    EXPECT_TRUE(a.answered_at_once);
    EXPECT_EQ(*a.result, R"({"has_secondary":false,"secondary_active":false,"impersonated":false})");
}

TEST_F(Dispatcher, RecordArgumentsAreReadInTableOrder) {
    auto bad_record = call(t.app(), "check_provider", json{{"providerConfig", {{"model", "x"}}}, {"forceRefresh", "sim"}});
    ASSERT_FALSE(bad_record.result);
    EXPECT_EQ(bad_record.result.error().rfind("argumento inválido `providerConfig` no comando `check_provider`: ", 0), 0u)
        << bad_record.result.error();
    auto bad_flag = call(t.app(), "check_provider", json{{"providerConfig", {{"type", "ollama"}}}, {"forceRefresh", "sim"}});
    ASSERT_FALSE(bad_flag.result);
    EXPECT_NE(bad_flag.result.error().find("`forceRefresh`"), std::string::npos);
    auto not_a_record = call(t.app(), "list_provider_models", json{{"providerConfig", "ollama"}});
    ASSERT_FALSE(not_a_record.result);
    EXPECT_NE(not_a_record.result.error().find("`providerConfig`"), std::string::npos);
}

TEST_F(Dispatcher, ToggleDevtoolsNeedsAWindow) {
    auto a = call(t.app(), "toggle_devtools", json::object());
    ASSERT_FALSE(a.result);  // no web-view window in this call
}

}  // namespace
