// Two running instances of the program on one data folder: each file kind the
// native side writes keeps both instances' changes, whichever wrote last. The
// second instance is a forked process with its own stores, which keep their
// own copy of each file in memory, as a second window of the program does.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "assets/assets_table.h"
#include "calendar/profile.h"
#include "chat/conversations.h"
#include "fakes/child_process.h"
#include "fakes/test_app.h"
#include "framework/channel.h"
#include "framework/context.h"
#include "framework/plugins.h"
#include "mail/accounts/account_store.h"
#include "mail/mailbox/inbox_marks.h"
#include "mail_ai/links.h"
#include "signin/google_client.h"

namespace kelo {
namespace {

using TwinJson = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kTwinWait = 30s;

// One instance: the application handle and the page's command channel.
class TwinInstance {
public:
    explicit TwinInstance(const std::filesystem::path& data_dir)
        : app_(data_dir),
          channel_(app_.app(), fw::create_app_context(assets::AssetStore()), [](fw::Call&) { return false; }) {
        fw::register_plugins(channel_, fw::PluginHooks{});
    }

    fw::App& app() { return app_.app(); }

    // A plugin command as the page sends it.
    Result<TwinJson> call(const std::string& name, TwinJson args) {
        auto answer = std::make_shared<std::promise<Result<std::string>>>();
        auto future = answer->get_future();
        fw::Call c;
        c.name = name;
        c.args = std::move(args);
        c.reply = [answer](Result<std::string> r) { answer->set_value(std::move(r)); };
        channel_.handle(std::move(c));
        if (future.wait_for(kTwinWait) != std::future_status::ready) return fail("no answer to " + name);
        auto r = future.get();
        if (!r) return fail(r.error());
        return TwinJson::parse(*r);
    }

private:
    test::TestApp app_;
    fw::Channel channel_;
};

using TwinWrite = std::function<Result<void>(TwinInstance&, const std::string& label)>;

// The other instance: a child process that opens the data folder for itself
// and writes one label each time the test asks.
class OtherInstance {
public:
    OtherInstance(const std::filesystem::path& data_dir, TwinWrite write) {
        int ask[2], tell[2];
        if (::pipe(ask) != 0 || ::pipe(tell) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ask[1]);
            ::close(tell[0]);
            serve(ask[0], tell[1], data_dir, write);
        }
        ::close(ask[0]);
        ::close(tell[1]);
        ask_ = ask[1];
        tell_ = tell[0];
    }

    ~OtherInstance() {
        if (ask_ >= 0) ::close(ask_);  // the child ends at end of input
        if (tell_ >= 0) ::close(tell_);
        if (pid_ > 0 && !kelo::test::wait_for_child(pid_, kTwinWait))
            ADD_FAILURE() << "the other instance did not end within the limit";
    }

    // Has the child write `label`; its answer is "ok" or the failure's text.
    std::string write(const std::string& label) {
        if (pid_ <= 0) return "the other instance did not start";
        std::string line = label + "\n";
        if (::write(ask_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return "the other instance cannot be asked";
        std::string answer;
        auto until = std::chrono::steady_clock::now() + kTwinWait;
        while (answer.empty() || answer.back() != '\n') {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{tell_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return "no answer from the other instance within the limit";
            char buf[256];
            ssize_t n = ::read(tell_, buf, sizeof buf);
            if (n <= 0) return "the other instance ended";
            answer.append(buf, static_cast<std::size_t>(n));
        }
        answer.pop_back();
        return answer;
    }

private:
    [[noreturn]] static void serve(int ask, int tell, const std::filesystem::path& data_dir, const TwinWrite& write) {
        TwinInstance me(data_dir);
        std::string pending;
        char buf[256];
        for (;;) {
            ssize_t n = ::read(ask, buf, sizeof buf);
            if (n <= 0) std::_Exit(0);
            pending.append(buf, static_cast<std::size_t>(n));
            for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
                auto done = write(me, pending.substr(0, nl));
                pending.erase(0, nl + 1);
                std::string answer = (done ? std::string("ok") : done.error()) + "\n";
                if (::write(tell, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) std::_Exit(1);
            }
        }
    }

    pid_t pid_ = -1;
    int ask_ = -1, tell_ = -1;
};

TwinJson read_twin_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return TwinJson::parse(s.str(), nullptr, false);
}

// The labels found in array `key` of `doc`, each element's `field`.
std::vector<std::string> labels_in(const TwinJson& doc, const char* key, const char* field) {
    std::vector<std::string> out;
    if (auto it = doc.find(key); it != doc.end() && it->is_array())
        for (const auto& e : *it) out.push_back(e.value(field, std::string("?")));
    return out;
}

struct FileKind {
    const char* name;
    const char* file;
    TwinWrite write;
    std::function<std::vector<std::string>(const TwinJson& doc)> labels;
    bool one_value = false;  // the file holds one value: the last write replaces the others
};

std::vector<FileKind> twin_file_kinds() {
    return {
        {"conversations", "conversations.json",
         [](TwinInstance& me, const std::string& label) {
             chat::Conversation c;
             c.id = label;
             c.messages = {{"user", "oi"}};
             return chat::save_conversation(me.app(), std::move(c));
         },
         [](const TwinJson& doc) { return labels_in(doc, "all", "id"); }},
        {"card links", "mail.json",
         [](TwinInstance& me, const std::string& label) {
             return mail_ai::add_card_link(me.app().stores(), {label, "conta", "k", "c", "Cartão", ""});
         },
         [](const TwinJson& doc) { return labels_in(doc, "card_links", "message_id"); }},
        {"request links", "mail.json",
         [](TwinInstance& me, const std::string& label) {
             model::MailRequestLink link;
             link.message_id = label;
             link.account_id = "conta";
             link.kanban_id = "k";
             return mail_ai::add_request_link(me.app().stores(), std::move(link));
         },
         [](const TwinJson& doc) { return labels_in(doc, "request_links", "message_id"); }},
        {"inbox marks", "mail.json",
         [](TwinInstance& me, const std::string& label) {
             return mail::update_inbox_marks(me.app().stores(), [&](mail::InboxMarks& m) { m[label] = {1, 2}; });
         },
         [](const TwinJson& doc) {
             std::vector<std::string> out;
             if (auto it = doc.find("inbox_marks"); it != doc.end() && it->is_object())
                 for (const auto& [k, _] : it->items()) out.push_back(k);
             return out;
         }},
        {"calendar profiles", "calendar.json",
         [](TwinInstance& me, const std::string& label) {
             calendar::CalProfile p;
             p.email = label + "@exemplo.com.br";
             return calendar::write_cal_profile(me.app().stores(), "empresa:" + label, p);
         },
         [](const TwinJson& doc) {
             std::vector<std::string> out;
             for (const auto& [k, _] : doc.items()) out.push_back(k.substr(k.find(':') + 1));
             return out;
         }},
        {"Google client", "google.json",
         [](TwinInstance& me, const std::string& label) {
             return signin::save_google_oauth_client(me.app().credentials(), me.app().stores(),
                                                     label + "-cliente" + std::string(signin::kGoogleClientIdSuffix),
                                                     "segredo");
         },
         [](const TwinJson& doc) {
             std::string id = doc.value("oauth_client_id", std::string("?"));
             return std::vector<std::string>{id.substr(0, id.find('-'))};
         },
         true},
        // The page's own file: the trash list of the conversations screen,
        // read, extended and stored again through the store commands.
        {"page file", "ui.json",
         [](TwinInstance& me, const std::string& label) -> Result<void> {
             TwinJson at = {{"path", "ui.json"}, {"key", "trash"}};
             auto list = me.call("plugin:store|get", at);
             if (!list) return fail(list.error());
             if (!list->is_array()) *list = TwinJson::array();
             list->push_back(label);
             at["value"] = *list;
             if (auto r = me.call("plugin:store|set", at); !r) return fail(r.error());
             if (auto r = me.call("plugin:store|save", {{"path", "ui.json"}}); !r) return fail(r.error());
             return {};
         },
         [](const TwinJson& doc) {
             std::vector<std::string> out;
             if (auto it = doc.find("trash"); it != doc.end() && it->is_array())
                 for (const auto& e : *it) out.push_back(e.is_string() ? e.get<std::string>() : "?");
             return out;
         }},
    };
}

// The instances write in turn, each keeping its stores open all along, as
// two windows of the program open side by side: nothing either wrote is lost
// (except where the file holds one value, which the last write sets).
TEST(TwoInstances, EveryFileKindKeepsBothInstancesWrites) {
    for (const auto& kind : twin_file_kinds()) {
        SCOPED_TRACE(kind.name);
        test::TestApp root;
        TwinInstance here(root.data_dir());
        OtherInstance other(root.data_dir(), kind.write);
        auto mine = [&](const std::string& label) {
            auto r = kind.write(here, label);
            EXPECT_TRUE(r) << label << ": " << (r ? "" : r.error());
        };
        mine("twinA");
        EXPECT_EQ(other.write("twinB"), "ok");
        mine("twinA2");
        EXPECT_EQ(other.write("twinB2"), "ok");
        mine("twinA3");

        auto labels = kind.labels(read_twin_file(root.data_dir() / kind.file));
        std::sort(labels.begin(), labels.end());
        if (kind.one_value)
            EXPECT_EQ(labels, (std::vector<std::string>{"twinA3"}));
        else
            EXPECT_EQ(labels, (std::vector<std::string>{"twinA", "twinA2", "twinA3", "twinB", "twinB2"}));
    }
}

}  // namespace
}  // namespace kelo
