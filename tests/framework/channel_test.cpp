#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>

#include "fakes/test_app.h"
#include "framework/channel.h"
#include "framework/plugins.h"
#include "platform/file_lock.h"

using namespace kelo;
using nlohmann::json;

namespace {

class ChannelTest : public ::testing::Test {
protected:
    ChannelTest()
        : ctx(fw::create_app_context(assets::AssetStore())), channel(t.app(), ctx, [this](fw::Call& c) {
              if (c.name != "own_command") return false;
              c.reply(std::string("\"own\""));
              return true;
          }) {
        fw::PluginHooks hooks;
        hooks.exit = [this](int code) { exit_code = code; };
        fw::register_plugins(channel, hooks);
    }

    Result<json> call(const std::string& name, json args = json::object(), fw::Caller who = {}) {
        std::promise<Result<std::string>> p;
        auto f = p.get_future();
        fw::Call c;
        c.name = name;
        c.args = std::move(args);
        c.caller = who;
        c.reply = [&p](Result<std::string> r) { p.set_value(std::move(r)); };
        channel.handle(std::move(c));
        if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return fail("sem resposta");
        auto r = f.get();
        if (!r) return fail(r.error());
        return json::parse(*r);
    }

    test::TestApp t;
    std::shared_ptr<fw::AppContext> ctx;
    fw::Channel channel;
    int exit_code = -1;
};

TEST_F(ChannelTest, RoutesProgramCommandsAndAnswersUnknownNames) {
    EXPECT_EQ(*call("own_command"), "own");
    auto r = call("other_command");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Comando other_command não encontrado");
    auto remote = call("own_command", json::object(), fw::Caller{"main", "main", false});
    ASSERT_FALSE(remote);
    EXPECT_EQ(remote.error(), "Command own_command not allowed by ACL");
}

TEST_F(ChannelTest, PluginCommandsAreAdmittedByTheAccessList) {
    EXPECT_EQ(*call("plugin:app|version"), "0.3.87");
    EXPECT_EQ(*call("plugin:app|name"), "Kelo Client");
    auto refused = call("plugin:window|close");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Command plugin:window|close not allowed by ACL");
    // Granted but not implemented here: a clear error, not a refusal.
    auto menu = call("plugin:menu|new");
    ASSERT_FALSE(menu);
    EXPECT_NE(menu.error().find("não está disponível"), std::string::npos);
}

TEST_F(ChannelTest, StorePluginKeepsValuesInTheNamedFile) {
    ASSERT_TRUE(call("plugin:store|set", {{"path", "prefs.json"}, {"key", "b"}, {"value", 2}}));
    ASSERT_TRUE(call("plugin:store|set", {{"path", "prefs.json"}, {"key", "a"}, {"value", "um"}}));
    EXPECT_EQ(*call("plugin:store|get", {{"path", "prefs.json"}, {"key", "a"}}), "um");
    EXPECT_EQ(*call("plugin:store|get", {{"path", "prefs.json"}, {"key", "zz"}}), nullptr);
    EXPECT_EQ(*call("plugin:store|keys", {{"path", "prefs.json"}}), json::array({"a", "b"}));
    EXPECT_EQ(*call("plugin:store|length", {{"path", "prefs.json"}}), 2);
    EXPECT_EQ(*call("plugin:store|delete", {{"path", "prefs.json"}, {"key", "b"}}), true);
    EXPECT_EQ(*call("plugin:store|has", {{"path", "prefs.json"}, {"key", "b"}}), false);
    ASSERT_TRUE(call("plugin:store|save", {{"path", "prefs.json"}}));
    std::ifstream in(t.data_dir() / "prefs.json");
    json disk = json::parse(in);
    EXPECT_EQ(disk, (json{{"a", "um"}}));
    for (const char* bad : {"../x.json", "a/b.json", "", "..", "mail-cache.sqlite", "prefs"})
        EXPECT_FALSE(call("plugin:store|load", {{"path", bad}})) << bad;
}

// A save waits for the disk, and for the file's lock while another
// instance holds it: meanwhile the channel (the window's main thread)
// answers other calls, and the save answers once it has written the file.
TEST_F(ChannelTest, StoreSaveLeavesTheChannelFreeWhileItWaitsForTheFile) {
    ASSERT_TRUE(call("plugin:store|set", {{"path", "prefs.json"}, {"key", "a"}, {"value", "um"}}));
    // Held as another instance holding the file would.
    std::optional<platform::FileLock> other;
    {
        auto held = platform::FileLock::acquire(t.data_dir() / "prefs.json", std::chrono::seconds(5));
        ASSERT_TRUE(held) << held.error();
        other.emplace(std::move(*held));
    }
    std::promise<Result<std::string>> saved;
    auto answer = saved.get_future();
    fw::Call save;
    save.name = "plugin:store|save";
    save.args = {{"path", "prefs.json"}};
    save.reply = [&saved](Result<std::string> r) { saved.set_value(std::move(r)); };
    channel.handle(std::move(save));
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the save was answered while the file's lock was held elsewhere";
    EXPECT_EQ(*call("plugin:app|name"), "Kelo Client");
    other.reset();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "no answer of the save within 10 s of the file's lock being free";
    auto r = answer.get();
    ASSERT_TRUE(r) << r.error();
    std::ifstream in(t.data_dir() / "prefs.json");
    EXPECT_EQ(json::parse(in), (json{{"a", "um"}}));
}

// The page's store reaches its own files only: the files the native side
// keeps (the session file with the back-end address) are refused for every
// command, whatever the letter case.
TEST_F(ChannelTest, StorePluginNeverReachesTheNativeStores) {
    std::filesystem::create_directories(t.data_dir());
    std::ofstream(t.data_dir() / "session.json") << R"({"api_url":"https://kelo.example"})";
    for (const char* name : {"session.json", "mail.json", "calendar.json", "google.json", "conversations.json",
                             "conversations-u1.json", "SESSION.json"}) {
        for (const char* cmd : {"plugin:store|load", "plugin:store|get", "plugin:store|set", "plugin:store|clear"}) {
            auto r = call(cmd, {{"path", name}, {"key", "api_url"}, {"value", "http://evil.example"}});
            ASSERT_FALSE(r) << name << " " << cmd;
            EXPECT_NE(r.error().find("é do aplicativo"), std::string::npos) << r.error();
        }
    }
    std::ifstream in(t.data_dir() / "session.json");
    EXPECT_EQ(json::parse(in), (json{{"api_url", "https://kelo.example"}}));
}

// A value that would nest the file beyond what a read accepts is refused
// with a text; the file keeps what it had.
TEST_F(ChannelTest, StorePluginRefusesValuesNestedTooDeep) {
    auto nested = [](std::size_t depth) {
        json v = 1;
        for (std::size_t i = 0; i < depth; ++i) v = json::array({std::move(v)});
        return v;
    };
    ASSERT_TRUE(call("plugin:store|set", {{"path", "deep.json"}, {"key", "ok"}, {"value", nested(255)}}));
    auto r = call("plugin:store|set", {{"path", "deep.json"}, {"key", "bad"}, {"value", nested(256)}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("aninhados demais"), std::string::npos) << r.error();
    EXPECT_EQ(*call("plugin:store|keys", {{"path", "deep.json"}}), json::array({"ok"}));
}

TEST_F(ChannelTest, OpenerOpensOnlyAllowedAddresses) {
    EXPECT_TRUE(call("plugin:opener|open_url", {{"url", "https://example.com/x"}}));
    EXPECT_TRUE(call("plugin:opener|open_url", {{"url", "mailto:a@b.c"}}));
    EXPECT_FALSE(call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}));
    EXPECT_FALSE(call("plugin:opener|open_url", {{"url", "ftp://example.com"}}));
    EXPECT_EQ(t.opened_urls(), (std::vector<std::string>{"https://example.com/x", "mailto:a@b.c"}));
}

// The page may show in the file manager only what this run saved or
// downloaded, never any path it names.
TEST_F(ChannelTest, RevealShowsOnlyFilesThisRunDownloaded) {
    const std::string file = (t.data_dir() / "relatorio.pdf").string();
    for (const std::string& path : {file, std::string("/etc/passwd"), t.data_dir().string()}) {
        auto r = call("plugin:opener|reveal_item_in_dir", {{"path", path}});
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error(), "Só é possível mostrar arquivos salvos ou baixados nesta sessão do Kelo Client.");
    }
    t.app().remember_downloaded_file(file);
    EXPECT_TRUE(call("plugin:opener|reveal_item_in_dir", {{"path", file}}));
    EXPECT_TRUE(call("plugin:opener|reveal_item_in_dir", {{"path", (t.data_dir() / "." / "relatorio.pdf").string()}}));
    EXPECT_FALSE(call("plugin:opener|reveal_item_in_dir", {{"path", (t.data_dir() / "outro.pdf").string()}}));
    EXPECT_EQ(t.revealed_paths().size(), 2u);
}

TEST_F(ChannelTest, EventPluginEmitsToThePage) {
    EXPECT_TRUE(call("plugin:event|listen", {{"event", "mail:news"}}));
    EXPECT_FALSE(call("plugin:event|listen", {{"event", "bad name"}}));
    ASSERT_TRUE(call("plugin:event|emit", {{"event", "job-stream-abc_1"}, {"payload", {{"x", 1}}}}));
    EXPECT_FALSE(call("plugin:event|emit", {{"event", "nope!"}}));
    auto ev = t.events().snapshot();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].event, "job-stream-abc_1");
    EXPECT_EQ(json::parse(ev[0].payload_json), (json{{"x", 1}}));
}

TEST_F(ChannelTest, ProcessExit) {
    ASSERT_TRUE(call("plugin:process|exit", {{"code", 3}}));
    EXPECT_EQ(exit_code, 3);
}

TEST(EventNames, Rule) {
    for (const char* ok : {"spike_event", "chat:chunk", "job-stream-1a2b", "a/b"})
        EXPECT_TRUE(fw::valid_event_name(ok));
    for (const char* bad : {"", "a b", "é", "x.y", "a!"}) EXPECT_FALSE(fw::valid_event_name(bad));
}

}  // namespace
