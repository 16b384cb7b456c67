// Opener and notifier: input checks everywhere; the real D-Bus and GIO paths
// on the private session bus of with_keyring.sh, against fake services.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "fake_bus_service.h"
#include "fakes/temp_dir.h"
#include "fakes/wait.h"
#include "platform/notifier.h"
#include "platform/opener.h"

namespace kelo::platform {
namespace {

using namespace std::chrono_literals;

TEST(Opener, RefusesEmptyControlCharactersAndBrokenText) {
    struct Case {
        std::string text;
        bool ok;
    };
    const std::vector<Case> cases{
        {"https://example.com/a?b=c d", true},
        {"mailto:ana@example.com", true},
        {"", false},
        {"https://example.com/\nfile:///etc", false},
        {"https://example.com/\r", false},
        {std::string("https://x\0y", 11), false},
        {"tab\there", false},
        {"del\x7f", false},
        {"https://example.com/\xff", false},
    };
    auto opener = make_desktop_opener();
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(check_openable(c.text).has_value(), c.ok);
        if (!c.ok) {
            EXPECT_FALSE(opener->open_url(c.text));
            EXPECT_FALSE(opener->reveal(c.text));
        }
    }
}

TEST(Opener, RefusesAddressesWithoutSchemeAndPathsItCannotShow) {
    auto opener = make_desktop_opener();
    for (const char* url : {"-profile /tmp/x", "example.com", "//host/path"}) {
        SCOPED_TRACE(url);
        auto r = opener->open_url(url);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("esquema"), std::string::npos) << r.error();
    }
    EXPECT_FALSE(opener->reveal("relative/file.txt"));
    test::TempDir tmp;
    auto missing = opener->reveal((tmp.path() / "missing.pdf").string());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("missing.pdf"), std::string::npos);
}

TEST(RecordingFakes, RecordCallsAndFailOnRequest) {
    RecordingOpener o;
    ASSERT_TRUE(o.open_url("https://a"));
    o.fail_with("falhou");
    EXPECT_EQ(o.reveal("/x").error(), "falhou");
    EXPECT_EQ(o.urls(), std::vector<std::string>{"https://a"});
    EXPECT_EQ(o.revealed(), std::vector<std::string>{"/x"});
    RecordingNotifier n;
    ASSERT_TRUE(n.notify("t", "b"));
    ASSERT_EQ(n.shown().size(), 1u);
    EXPECT_EQ(n.shown()[0].body, "b");
}

// ---- on the private bus ----

template <class T>
class Recorder {
public:
    void add(T v) {
        std::lock_guard lk(mu_);
        items_.push_back(std::move(v));
    }
    std::vector<T> items() const {
        std::lock_guard lk(mu_);
        return items_;
    }

private:
    mutable std::mutex mu_;
    std::vector<T> items_;
};

const char* const kNotificationsXml = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
</interface></node>)";

struct Notification {
    std::string app, summary, body;
};

// A notification server that advertises `caps` and records what it gets.
std::unique_ptr<test::FakeBusService> notification_server(std::vector<std::string> caps, Recorder<Notification>& got) {
    return std::make_unique<test::FakeBusService>(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications", kNotificationsXml,
        [caps, &got](const std::string& method, GVariant* params) -> GVariant* {
            if (method == "GetCapabilities") {
                GVariantBuilder b;
                g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
                for (auto& c : caps) g_variant_builder_add(&b, "s", c.c_str());
                return g_variant_new("(as)", &b);
            }
            if (method == "GetServerInformation") return g_variant_new("(ssss)", "fake", "kelo tests", "1", "1.2");
            if (method == "Notify") {
                const gchar *app, *icon, *summary, *body;
                guint32 replaces;
                g_variant_get_child(params, 0, "&s", &app);
                g_variant_get_child(params, 1, "u", &replaces);
                g_variant_get_child(params, 2, "&s", &icon);
                g_variant_get_child(params, 3, "&s", &summary);
                g_variant_get_child(params, 4, "&s", &body);
                got.add({app, summary, body});
                return g_variant_new("(u)", 7u);
            }
            return g_variant_new("()");
        });
}

TEST(DesktopBus, NotifierNeedsAServerAndShowsPlainText) {
    REQUIRE_PRIVATE_BUS();
    auto notifier = make_desktop_notifier();
    EXPECT_FALSE(notifier->permission_granted());
    auto none = notifier->notify("Título", "corpo");
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().find("servidor de notificações"), std::string::npos);

    struct Case {
        std::vector<std::string> caps;
        std::string body, shown;
    };
    const std::vector<Case> cases{
        {{"body", "body-markup"}, "<b>Oi</b> & <img src=x>", "&lt;b&gt;Oi&lt;/b&gt; &amp; &lt;img src=x&gt;"},
        {{"body"}, "<b>Oi</b> & tchau", "<b>Oi</b> & tchau"},
        {{"body"}, "quebrado \xff fim", "quebrado \xef\xbf\xbd fim"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.body);
        Recorder<Notification> got;
        auto server = notification_server(c.caps, got);
        ASSERT_TRUE(server->ready());
        EXPECT_TRUE(notifier->permission_granted());
        auto r = notifier->notify("Nova <mensagem>", c.body);
        ASSERT_TRUE(r) << r.error();
        auto items = got.items();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].app, "Kelo Client");
        EXPECT_EQ(items[0].summary, "Nova <mensagem>");
        EXPECT_EQ(items[0].body, c.shown);
    }
}

const char* const kFileManagerXml = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>)";

TEST(DesktopBus, RevealAsksTheFileManagerToShowTheItem) {
    REQUIRE_PRIVATE_BUS();
    test::TempDir tmp;
    auto file = tmp.path() / "relatório final.pdf";
    test::write_text(file, "x");
    Recorder<std::string> shown;
    test::FakeBusService fm("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", kFileManagerXml,
                            [&](const std::string& method, GVariant* params) -> GVariant* {
                                if (method != "ShowItems") return nullptr;
                                GVariantIter* it;
                                const gchar* startup;
                                g_variant_get(params, "(as&s)", &it, &startup);
                                const gchar* uri;
                                while (g_variant_iter_next(it, "&s", &uri)) shown.add(uri);
                                g_variant_iter_free(it);
                                return g_variant_new("()");
                            });
    ASSERT_TRUE(fm.ready());
    ASSERT_TRUE(make_desktop_opener()->reveal(file.string()));
    gchar* want = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    EXPECT_EQ(shown.items(), std::vector<std::string>{want});
    EXPECT_NE(std::string(want).find("relat%C3%B3rio%20final.pdf"), std::string::npos);
    g_free(want);
}

// Installs a desktop handler for `mime` that records its arguments, one per
// line, in `out`. Must run before GIO first looks up an application.
void install_recording_handler(const std::filesystem::path& bin_dir, const std::string& id, const std::string& mime,
                               const std::filesystem::path& out) {
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(data && config);
    auto script = bin_dir / (id + ".sh");
    test::write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out.string() + ".part'\nmv '" + out.string() +
                                 ".part' '" + out.string() + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms(0755));
    std::filesystem::create_directories(std::filesystem::path(data) / "applications");
    test::write_text(std::filesystem::path(data) / "applications" / (id + ".desktop"),
                     "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + script.string() +
                         " %u\nMimeType=" + mime + ";\nNoDisplay=true\n");
    std::ofstream(std::filesystem::path(config) / "mimeapps.list", std::ios::app) << "[Default Applications]\n"
                                                                                  << mime << "=" << id << ".desktop\n";
}

std::string wait_for_file(const std::filesystem::path& p) {
    EXPECT_TRUE(
        test::wait_until("the handler to write " + p.string(), 10s, [&] { return std::filesystem::exists(p); }));
    return test::read_text(p);
}

// The address reaches the handler as one argument, whatever it holds; and
// reveal without a file manager opens the folder that holds the file.
TEST(DesktopBus, DefaultHandlersGetTheAddressAsOneArgument) {
    REQUIRE_PRIVATE_BUS();
    test::TempDir tmp;
    install_recording_handler(tmp.path(), "kelo-test-url", "x-scheme-handler/x-kelo-test", tmp.path() / "url.out");
    install_recording_handler(tmp.path(), "kelo-test-dir", "inode/directory", tmp.path() / "dir.out");
    auto opener = make_desktop_opener();

    const std::string pwned = (tmp.path() / "pwned").string();
    const std::string url = "x-kelo-test:a b;$(touch " + pwned + ")'\"`touch " + pwned + "`&x=1";
    ASSERT_TRUE(opener->open_url(url));
    EXPECT_EQ(wait_for_file(tmp.path() / "url.out"), url + "\n");
    EXPECT_FALSE(std::filesystem::exists(pwned));

    auto sub = tmp.path() / "pasta";
    std::filesystem::create_directories(sub);
    test::write_text(sub / "a.txt", "x");
    ASSERT_TRUE(opener->reveal((sub / "a.txt").string()));  // no FileManager1 on this bus
    // GIO hands a local folder over as a path or as a file URI.
    gchar* uri = g_filename_to_uri(sub.c_str(), nullptr, nullptr);
    std::string got = wait_for_file(tmp.path() / "dir.out");
    EXPECT_TRUE(got == sub.string() + "\n" || got == std::string(uri) + "\n") << got;
    g_free(uri);
}

}  // namespace
}  // namespace kelo::platform
