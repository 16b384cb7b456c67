// The IDLE watcher: the pauses between failed attempts, the notices of new
// mail during IDLE against a real Dovecot (not those of the selection), the
// notice after a reconnection, a stop that ends every wait at once, the
// restart with a new login, and against a scripted server the notice of
// mail past the last check's mark, one login for checks at once, a
// server that floods every IDLE with news, a server without IDLE and an
// IDLE that is never continued.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "counting_login.h"
#include "fakes/dovecot_suite.h"
#include "fakes/wait.h"
#include "imap_script.h"
#include "mail/connections/idle_watcher.h"
#include "mail/mailbox/new_mail.h"
#include "test_account.h"

using namespace kelo::mail;
using namespace std::chrono_literals;
using kelo::model::MailAccount;
using kelo::model::MailSecurity;
using kelo::test::CountingLogin;
using kelo::test::DovecotServer;
using kelo::test::ImapScriptConnection;
using kelo::test::ScriptCommand;
using kelo::test::wait_until;

namespace {

// Counts notices; waits for them with a limit.
struct Observed {
    std::mutex mu;
    std::condition_variable cv;
    int notices = 0;

    NewMailNotifier notifier() {
        return [this] {
            std::lock_guard lk(mu);
            ++notices;
            cv.notify_all();
        };
    }
    int count() {
        std::lock_guard lk(mu);
        return notices;
    }
    bool wait_for(int n, std::chrono::milliseconds limit = 15s) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, limit, [&] { return notices >= n; });
    }
};

TEST(IdleBackoff, PausesDoubleUpToTheLongestAndStartAgain) {
    const IdleTimes times;
    IdleBackoff b(times);
    std::vector<long> got;
    for (int i = 0; i < 8; ++i)
        got.push_back(
            std::chrono::duration_cast<std::chrono::seconds>(b.after_failure(1s, MailErrorKind::Connection)).count());
    EXPECT_EQ(got, (std::vector<long>{5, 10, 20, 40, 80, 160, 300, 300}));

    struct Step {
        std::chrono::milliseconds lived;
        MailErrorKind kind;
        std::chrono::milliseconds pause;
    };
    const Step steps[] = {
        {1s, MailErrorKind::Connection, 5s},  {1s, MailErrorKind::Other, 10s},
        {60s, MailErrorKind::Other, 20s},  // exactly 60 s is not a long-lived connection
        {61s, MailErrorKind::Protocol, 5s},   {1s, MailErrorKind::LoginRejected, 300s},  // and still doubles the series
        {1s, MailErrorKind::Connection, 20s},
    };
    IdleBackoff c(times);
    for (const auto& s : steps) EXPECT_EQ(c.after_failure(s.lived, s.kind), s.pause);
}

using IdleDovecot = kelo::test::DovecotSuite;

TEST_F(IdleDovecot, NoticesNewMailAndStopsAtOnce) {
    Observed seen;
    CountingLogin logins;
    auto account = kelo::test::loopback_account(server_->imaps_port(), MailSecurity::tls);
    server_->drop_message("Subject: antes\r\n\r\nx\r\n");
    // Where a new-mail check left the INBOX.
    auto session = connect_imap(account, PasswordLogin{DovecotServer::kPassword});
    ASSERT_TRUE(session) << session.error().message;
    auto checked = check_inbox_news(**session, account.id, std::nullopt, std::chrono::steady_clock::now() + 20s);
    ASSERT_TRUE(checked && checked->mark);
    auto known = std::make_shared<KnownMark>();
    known->set(checked->mark);
    auto watcher = std::make_unique<IdleWatcher>(account, logins.source(), seen.notifier(), IdleTimes{}, known);
    // One message, which comes before the watcher opens INBOX or while it
    // idles: it tells of it either way, once.
    server_->drop_message("Subject: um\r\n\r\nx\r\n");
    ASSERT_TRUE(seen.wait_for(1)) << "no notice of the one message";
    const int before = seen.count();
    server_->drop_message("Subject: dois\r\n\r\nx\r\n");
    ASSERT_TRUE(seen.wait_for(before + 1));

    // A second watcher, whose mark is older than both messages: it tells of
    // them on its first IDLE, so from that notice on it idles. It tells of
    // more news no sooner than 3 s after that.
    Observed other;
    CountingLogin other_logins;
    IdleTimes slow;
    slow.shortest_round = 3s;
    IdleWatcher second(account, other_logins.source(), other.notifier(), slow, known);
    ASSERT_TRUE(other.wait_for(1)) << "no notice from the second watcher's first IDLE";

    // Stopped in the middle of a 1500 s IDLE: it returns at once. Its thread
    // has ended then, so every notice it was to give of `dois` has come: one.
    auto stopped = std::async(std::launch::async, [&] { watcher->stop(); });
    ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(watcher->ended());
    EXPECT_EQ(seen.count(), before + 1);
    EXPECT_EQ(logins.count, 1);

    // And nothing follows. The server tells every idling connection of a new
    // message at once; the second watcher then gathers until 3 s have passed
    // since its first notice before it tells, while a watcher that still ran,
    // its last notice long behind it, would tell at once: the second
    // watcher's notice comes after the one the stopped watcher did not give.
    const int after = seen.count();
    server_->drop_message("Subject: tres\r\n\r\nx\r\n");
    ASSERT_TRUE(other.wait_for(2)) << "no notice of tres from the second watcher";
    EXPECT_EQ(seen.count(), after);
}

TEST_F(IdleDovecot, RestartUsesOnlyTheNewLoginAndReconnectsWithANotice) {
    IdleTimes quick;
    quick.first_pause = 50ms;
    IdleWatchers watchers(quick);
    Observed seen;
    auto account = kelo::test::loopback_account(server_->imaps_port(), MailSecurity::tls);
    CountingLogin old_login, new_login;
    watchers.ensure(account, old_login.source(), seen.notifier());
    ASSERT_TRUE(wait_until("the first login", 15s, [&] { return old_login.count == 1; }));
    EXPECT_TRUE(watchers.watching(account.id));

    // Saved again: the old login is never asked again, the new one is.
    watchers.restart(account, new_login.source(), seen.notifier());
    ASSERT_TRUE(wait_until("the new login", 15s, [&] { return new_login.count == 1; }));
    // The same connection settings keep the running watcher.
    watchers.ensure(account, old_login.source(), seen.notifier());

    // Dropped by the server: the next connection uses the new login and tells
    // of the reconnection even though no mail came.
    ASSERT_TRUE(wait_until("a notice after a reconnection", 15s, [&] {
        server_->kick_user();
        return seen.wait_for(1, 500ms);
    }));
    EXPECT_GE(new_login.count, 2);
    EXPECT_EQ(old_login.count, 1);

    // Other connection settings start a new watcher.
    auto moved = account;
    moved.imap.port = static_cast<std::uint16_t>(server_->imap_port());
    moved.imap.security = MailSecurity::start_tls;
    CountingLogin third;
    watchers.ensure(moved, third.source(), seen.notifier());
    ASSERT_TRUE(wait_until("the moved account's login", 15s, [&] { return third.count == 1; }));
    watchers.stop(account.id);
    EXPECT_FALSE(watchers.watching(account.id));
}

// A scripted server with IDLE: the selection reports 3 messages; the first
// IDLE ends with an EXPUNGE, the second with an EXISTS, and the connection
// closes during the third.
void three_idles(ImapScriptConnection& c) {
    int idles = 0;
    std::string idle_tag;
    kelo::test::serve_logged_in(c, [&](ImapScriptConnection& conn, const ScriptCommand& cmd) {
        if (cmd.verb == "CAPABILITY") {
            conn.send("* CAPABILITY IMAP4rev1 IDLE\r\n" + cmd.tag + " OK\r\n");
        } else if (cmd.verb == "EXAMINE") {
            conn.send("* 3 EXISTS\r\n* 1 RECENT\r\n* OK [UIDVALIDITY 7] ok\r\n" + cmd.tag +
                      " OK [READ-ONLY] pronto\r\n");
        } else if (cmd.verb == "IDLE") {
            idle_tag = cmd.tag;
            conn.send("+ esperando\r\n");
            if (++idles == 1) conn.send("* OK ainda aqui\r\n* 2 EXPUNGE\r\n");
            if (idles == 2) conn.send("* 3 EXISTS\r\n");
            if (idles == 3) return false;
        } else if (cmd.line == "DONE") {
            conn.send(idle_tag + " OK IDLE terminado\r\n");
        } else {
            conn.send(cmd.tag + " BAD\r\n");
        }
        return true;
    });
}

TEST(IdleScripted, NoticesOnlyNewMessagesAfterDoneAndOnceAfterAReconnect) {
    kelo::test::ImapScriptServer server(three_idles);
    auto account = kelo::test::loopback_account(server.port(), MailSecurity::plain);
    CountingLogin logins;
    for (bool after_reconnect : {false, true}) {
        SCOPED_TRACE(after_reconnect);
        Observed seen;
        std::vector<int> dones_at_notice;
        NewMailNotifier notify = [&] {
            auto lines = server.lines();
            dones_at_notice.push_back(static_cast<int>(std::ranges::count(lines, std::string("DONE"))));
            seen.notifier()();
        };
        auto before = server.lines().size();
        auto r = watch_inbox_once(account, logins.source(), notify, after_reconnect, IdleTimes{}, nullptr);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, MailErrorKind::Connection);
        // Not the selection's EXISTS, not the EXPUNGE: the EXISTS, after its DONE.
        const auto lines = server.lines();
        const int dones_before =
            static_cast<int>(std::count(lines.begin(), lines.begin() + static_cast<long>(before), std::string("DONE")));
        std::vector<int> expected;
        if (after_reconnect) expected.push_back(dones_before);
        expected.push_back(dones_before + 2);
        EXPECT_EQ(dones_at_notice, expected);
    }
}

// A server whose INBOX stands at UIDVALIDITY 7, UIDNEXT 12 and that closes
// the connection as soon as an IDLE has begun.
void inbox_at_7_12(ImapScriptConnection& c) {
    kelo::test::serve_logged_in(c, [](ImapScriptConnection& conn, const ScriptCommand& cmd) {
        if (cmd.verb == "CAPABILITY") {
            conn.send("* CAPABILITY IMAP4rev1 IDLE\r\n" + cmd.tag + " OK\r\n");
        } else if (cmd.verb == "EXAMINE") {
            conn.send("* 11 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 12] ok\r\n" + cmd.tag +
                      " OK [READ-ONLY] pronto\r\n");
        } else if (cmd.verb == "IDLE") {
            conn.send("+ esperando\r\n");
            return false;
        } else {
            conn.send(cmd.tag + " BAD\r\n");
        }
        return true;
    });
}

TEST(IdleScripted, OpeningInboxTellsOfMailPastTheLastCheck) {
    kelo::test::ImapScriptServer server(inbox_at_7_12);
    auto account = kelo::test::loopback_account(server.port(), MailSecurity::plain);
    CountingLogin logins;
    struct Case {
        std::optional<Mark> mark;
        bool after_reconnect;
        int notices;
    };
    const Case cases[] = {
        {std::nullopt, false, 0}, {Mark{7, 12}, false, 0},  // nothing came since the check
        {Mark{7, 13}, false, 0},  {Mark{8, 10}, false, 0},  // another mailbox by now: the check starts over
        {Mark{7, 10}, false, 1},                            // two messages came after the check
        {std::nullopt, true, 1},  {Mark{7, 10}, true, 1},   // once
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.mark ? c.mark->uidnext : 0) << " " << c.after_reconnect);
        Observed seen;
        KnownMark known;
        known.set(c.mark);
        auto r = watch_inbox_once(account, logins.source(), seen.notifier(), c.after_reconnect, IdleTimes{}, nullptr,
                                  &known);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, MailErrorKind::Connection);
        EXPECT_EQ(seen.count(), c.notices);
    }
}

// A server that answers every IDLE with one more message for as long as the
// test lets it, then stays quiet: the watcher goes round at most once a
// second, tells at most once a second, and tells after the last message.
TEST(IdleScripted, FloodingServerGetsOneRoundAndOneNoticeASecond) {
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> flooding{true};
    std::atomic<int> flood_idles{0};
    std::atomic<Clock::rep> last_message_at{0};
    kelo::test::ImapScriptServer server([&](ImapScriptConnection& c) {
        int exists = 10;
        std::string idle_tag;
        kelo::test::serve_logged_in(c, [&](ImapScriptConnection& conn, const ScriptCommand& cmd) {
            if (cmd.verb == "CAPABILITY") {
                conn.send("* CAPABILITY IMAP4rev1 IDLE\r\n" + cmd.tag + " OK\r\n");
            } else if (cmd.verb == "EXAMINE") {
                conn.send("* 10 EXISTS\r\n" + cmd.tag + " OK [READ-ONLY] pronto\r\n");
            } else if (cmd.verb == "IDLE") {
                idle_tag = cmd.tag;
                std::string out = "+ esperando\r\n";
                if (flooding) {
                    ++flood_idles;
                    out += "* " + std::to_string(++exists) + " EXISTS\r\n";
                    last_message_at = Clock::now().time_since_epoch().count();
                }
                conn.send(out);
            } else if (cmd.line == "DONE") {
                conn.send(idle_tag + " OK IDLE terminado\r\n");
            }
            return true;
        });
    });
    std::mutex mu;
    std::vector<Clock::time_point> notices;
    auto account = kelo::test::loopback_account(server.port(), MailSecurity::plain);
    CountingLogin logins;
    IdleWatcher watcher(account, logins.source(), [&] {
        std::lock_guard lk(mu);
        notices.push_back(Clock::now());
    });
    std::this_thread::sleep_for(3500ms);  // the flood
    flooding = false;
    EXPECT_TRUE(wait_until("a notice after the server's last new message", 15s, [&] {
        const Clock::time_point last_message{Clock::duration(last_message_at.load())};
        std::lock_guard lk(mu);
        return !notices.empty() && notices.back() >= last_message;
    }));
    watcher.stop();

    std::lock_guard lk(mu);
    EXPECT_GE(flood_idles, 2);
    EXPECT_LE(flood_idles, 6) << "IDLE rounds in 3.5 s";
    EXPECT_LE(notices.size(), 6u) << "notices in 3.5 s and after";
    auto shortest = std::chrono::steady_clock::duration::max();
    for (std::size_t i = 1; i < notices.size(); ++i) shortest = std::min(shortest, notices[i] - notices[i - 1]);
    EXPECT_GE(shortest, 1s) << "the shortest time between two notices";
}

// A server with IDLE that counts the connections that logged in.
TEST(IdleScripted, ChecksAtOnceStartOneLogin) {
    kelo::test::ImapScriptServer server([](ImapScriptConnection& c) {
        kelo::test::serve_logged_in(c, [](ImapScriptConnection& conn, const ScriptCommand& cmd) {
            if (cmd.verb == "CAPABILITY") conn.send("* CAPABILITY IMAP4rev1 IDLE\r\n" + cmd.tag + " OK\r\n");
            if (cmd.verb == "EXAMINE") conn.send("* 0 EXISTS\r\n" + cmd.tag + " OK [READ-ONLY] ok\r\n");
            if (cmd.verb == "IDLE") conn.send("+ esperando\r\n");
            return true;
        });
    });
    auto account = kelo::test::loopback_account(server.port(), MailSecurity::plain);
    auto server_logins = [&] {
        auto lines = server.lines();
        return std::ranges::count_if(lines, [](const std::string& l) { return l.find(" LOGIN ") != l.npos; });
    };
    Observed seen;
    long logins_before = 0;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        IdleWatchers watchers;
        CountingLogin logins;
        // Four checks at once, released together.
        std::atomic<bool> go{false};
        std::vector<std::thread> checks;
        for (int i = 0; i < 4; ++i)
            checks.emplace_back([&] {
                while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
                watchers.ensure(account, logins.source(), seen.notifier());
            });
        go.store(true, std::memory_order_release);
        for (auto& t : checks) t.join();
        // All four have returned: a watcher they displaced is gone by now.
        ASSERT_TRUE(wait_until("a login at the server", 15s, [&] { return server_logins() > logins_before; }));
        EXPECT_EQ(logins.count, 1);
        EXPECT_TRUE(watchers.watching(account.id));
        watchers.stop_all();
        EXPECT_EQ(server_logins(), logins_before + 1);
        logins_before = server_logins();
    }
}

TEST(IdleScripted, ServerWithoutIdleEndsTheWatcher) {
    kelo::test::ImapScriptServer server([](ImapScriptConnection& c) {
        kelo::test::serve_logged_in(c, [](ImapScriptConnection& conn, const ScriptCommand& cmd) {
            if (cmd.verb == "CAPABILITY") conn.send("* CAPABILITY IMAP4rev1\r\n" + cmd.tag + " OK\r\n");
            if (cmd.verb == "LOGOUT") conn.send("* BYE tchau\r\n" + cmd.tag + " OK\r\n");
            return cmd.verb != "LOGOUT";
        });
    });
    Observed seen;
    CountingLogin logins;
    ::testing::internal::CaptureStderr();
    IdleWatcher watcher(kelo::test::loopback_account(server.port(), MailSecurity::plain), logins.source(),
                        seen.notifier());
    ASSERT_TRUE(wait_until("the watcher to end", 15s, [&] { return watcher.ended(); }));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[mail] conta-1: servidor sem IDLE; o aviso fica no polling de 60 s\n");
    auto lines = server.lines();
    EXPECT_EQ(std::ranges::count_if(lines, [](auto& l) { return l.ends_with(" LOGOUT"); }), 1);
    EXPECT_EQ(std::ranges::count_if(lines, [](auto& l) { return l.ends_with(" EXAMINE \"INBOX\""); }), 0);
    EXPECT_EQ(seen.count(), 0);
    EXPECT_EQ(logins.count, 1);
}

TEST(IdleScripted, IdleNeverContinuedFailsTheAttemptAndIsRetried) {
    kelo::test::ImapScriptServer server([](ImapScriptConnection& c) {
        kelo::test::serve_logged_in(c, [](ImapScriptConnection& conn, const ScriptCommand& cmd) {
            if (cmd.verb == "CAPABILITY") conn.send("* CAPABILITY IMAP4rev1 IDLE\r\n" + cmd.tag + " OK\r\n");
            if (cmd.verb == "EXAMINE") conn.send("* 0 EXISTS\r\n" + cmd.tag + " OK [READ-ONLY] ok\r\n");
            return true;  // IDLE is never answered
        });
    });
    IdleTimes quick;
    quick.command_limit = 300ms;
    quick.first_pause = 50ms;
    CountingLogin logins;
    Observed seen;
    auto account = kelo::test::loopback_account(server.port(), MailSecurity::plain);
    auto r = watch_inbox_once(account, logins.source(), seen.notifier(), false, quick, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "IMAP: IDLE não respondeu a tempo.");
    EXPECT_EQ(r.error().kind, MailErrorKind::Protocol);

    ::testing::internal::CaptureStderr();
    {
        IdleWatcher watcher(account, logins.source(), seen.notifier(), quick);
        ASSERT_TRUE(wait_until("three logins", 15s, [&] { return logins.count >= 3; }));
    }
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("[mail] IDLE de conta-1 caiu: IMAP: IDLE não respondeu a tempo.\n")) << err;
    EXPECT_EQ(seen.count(), 0);
}

}  // namespace
