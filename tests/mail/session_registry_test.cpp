// The session registry: a session reused by the next operation, a dead one
// replaced (with one retry for a session taken over from an earlier
// operation, none for a fresh one), refusals keeping the session, the
// health check of an idle session, deadlines, and the per-account runs over
// several accounts at once.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "counting_login.h"
#include "fakes/dovecot_suite.h"
#include "imap_script.h"
#include "mail/connections/session_registry.h"
#include "mail/mailbox/account_runs.h"
#include "mail/messages/message_ops.h"
#include "test_account.h"

using namespace kelo::mail;
using kelo::model::MailAccount;
using kelo::model::MailSecurity;
using kelo::net::Deadline;
using kelo::net::imap::Client;
using kelo::test::CountingLogin;
using kelo::test::DovecotServer;
using kelo::test::loopback_account;
using Ok = std::expected<void, MailError>;

namespace {

Ok noop(Client& c, Deadline d) {
    if (auto r = c.noop(d); !r) return std::unexpected(imap_error(r.error()));
    return {};
}

// Ends the connection from this side, as if it had been lost.
Ok drop_connection(Client& c, Deadline d) {
    (void)c.logout(d);
    return noop(c, d);
}

class SessionDovecot : public kelo::test::DovecotSuite {
protected:
    MailAccount account_ = loopback_account(server_->imaps_port(), MailSecurity::tls, "conta-1");
    CountingLogin counted_;
    LoginSource source_ = counted_.source();
    ImapSessionRegistry registry_;

    // The client an operation ran on.
    const Client* client_of_next_run() {
        const Client* seen = nullptr;
        auto r = registry_.with_session(account_, source_, kImapOperationLimit, [&](Client& c, Deadline d) {
            seen = &c;
            return noop(c, d);
        });
        EXPECT_TRUE(r) << r.error().message;
        return seen;
    }
};

TEST_F(SessionDovecot, ReusesTheSessionAndReplacesADeadOne) {
    const Client* first = client_of_next_run();
    EXPECT_EQ(client_of_next_run(), first);
    EXPECT_EQ(counted_.count, 1);

    // Killed by the server: the next operation logs once, reconnects and succeeds.
    ASSERT_TRUE(server_->kick_user());
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(client_of_next_run());
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[mail] sessão IMAP caiu (conta-1); reconectando\n");
    EXPECT_EQ(counted_.count, 2);

    // A refusal keeps the session.
    auto refused = registry_.with_session(account_, source_, kImapOperationLimit, [](Client& c, Deadline d) -> Ok {
        if (auto r = c.examine("Nao-Existe", d); !r) return std::unexpected(imap_error(r.error()));
        return {};
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, MailErrorKind::Other);
    client_of_next_run();
    EXPECT_EQ(counted_.count, 2);

    // So does an outdated message key.
    auto stale = registry_.with_session(account_, source_, kImapOperationLimit, [](Client& c, Deadline d) -> Ok {
        auto box = c.examine("INBOX", d);
        if (!box) return std::unexpected(imap_error(box.error()));
        auto checked = select_checked(c, "INBOX", box->uidvalidity.value_or(0) + 1, d);
        if (!checked) return std::unexpected(checked.error());
        return {};
    });
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().kind, MailErrorKind::Stale);
    client_of_next_run();
    EXPECT_EQ(counted_.count, 2);

    // An unreadable answer drops it without a retry.
    int runs = 0;
    auto odd = registry_.with_session(account_, source_, kImapOperationLimit, [&](Client&, Deadline) -> Ok {
        ++runs;
        return std::unexpected(
            MailError{"IMAP (entrada): resposta inesperada do servidor (x).", std::nullopt, MailErrorKind::Protocol});
    });
    ASSERT_FALSE(odd);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(counted_.count, 2);

    // A session opened in this run that dies is not retried either, and the slot stays empty.
    runs = 0;
    ::testing::internal::CaptureStderr();
    auto lost = registry_.with_session(account_, source_, kImapOperationLimit, [&](Client& c, Deadline d) {
        ++runs;
        return drop_connection(c, d);
    });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().message, "IMAP (entrada): a conexão caiu.");
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(counted_.count, 3);

    // A reused session that dies twice: one retry, then the error; the slot is empty after.
    client_of_next_run();
    runs = 0;
    auto twice = registry_.with_session(account_, source_, kImapOperationLimit, [&](Client& c, Deadline d) {
        ++runs;
        return drop_connection(c, d);
    });
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().kind, MailErrorKind::Connection);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(counted_.count, 5);
    client_of_next_run();
    EXPECT_EQ(counted_.count, 6);

    // An operation that has sent a command that must not run twice is not
    // run again on a new session.
    RetryMark mark;
    runs = 0;
    auto committed = registry_.with_session(
        account_, source_, kImapOperationLimit,
        [&](Client& c, Deadline d) {
            ++runs;
            mark.committed = true;
            return drop_connection(c, d);
        },
        &mark);
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().kind, MailErrorKind::Connection);
    EXPECT_EQ(runs, 1);
}

TEST_F(SessionDovecot, ValuesComeBackAndADeletedAccountStartsAfresh) {
    auto page = registry_.with_session(account_, source_, kImapOperationLimit,
                                       [](Client& c, Deadline d) -> std::expected<std::uint32_t, MailError> {
                                           auto box = c.examine("INBOX", d);
                                           if (!box) return std::unexpected(imap_error(box.error()));
                                           return box->exists + 1000;
                                       });
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_GE(*page, 1000u);

    // Removed while an operation runs: it finishes on its session; the next run connects anew.
    auto during = registry_.with_session(account_, source_, kImapOperationLimit, [&](Client& c, Deadline d) {
        registry_.remove(account_.id);
        return noop(c, d);
    });
    EXPECT_TRUE(during);
    client_of_next_run();
    EXPECT_EQ(counted_.count, 2);

    // A failed login leaves the slot empty and is returned as it is.
    CountingLogin wrong;
    wrong.password = "errada";
    auto refused = registry_.with_session(loopback_account(server_->imaps_port(), MailSecurity::tls, "conta-2"),
                                          wrong.source(), kImapOperationLimit, noop);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, MailErrorKind::LoginRejected);
}

TEST_F(SessionDovecot, AccountsRunTogetherAndOneAccountOneAtATime) {
    // Two accounts whose operations each wait for the other: they only both
    // finish when they run at the same time.
    std::mutex mu;
    std::condition_variable cv;
    int inside = 0;
    auto meet = [&](const MailAccount&, Client& c, Deadline d) -> std::expected<bool, MailError> {
        std::unique_lock lk(mu);
        ++inside;
        cv.notify_all();
        bool met = cv.wait_for(lk, std::chrono::seconds(10), [&] { return inside >= 2; });
        lk.unlock();
        if (auto r = noop(c, d); !r) return std::unexpected(r.error());
        return met;
    };
    CountingLogin other;
    std::vector<AccountRunInput> inputs{
        {account_, source_},
        {loopback_account(server_->imaps_port(), MailSecurity::tls, "sem-senha"),
         std::unexpected(std::string("A senha desta conta não está no chaveiro; edite a conta e informe a senha."))},
        {loopback_account(server_->imaps_port(), MailSecurity::tls, "conta-2"), other.source()},
    };
    auto out = run_for_accounts<bool>(registry_, inputs, kImapOperationLimit, meet);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].account_id, "conta-1");
    EXPECT_EQ(out[0].outcome, true);
    EXPECT_EQ(out[1].account_id, "sem-senha");
    EXPECT_EQ(out[1].outcome.error(), "A senha desta conta não está no chaveiro; edite a conta e informe a senha.");
    EXPECT_EQ(out[2].outcome, true);

    // The same account: the second operation starts only after the first let go.
    std::atomic<int> now_in{0}, most{0};
    auto one = [&] {
        registry_.with_session(account_, source_, kImapOperationLimit, [&](Client& c, Deadline d) {
            most = std::max(most.load(), ++now_in);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            --now_in;
            return noop(c, d);
        });
    };
    std::thread a(one), b(one);
    a.join();
    b.join();
    EXPECT_EQ(most, 1);
    EXPECT_EQ(counted_.count, 1);
}

TEST_F(SessionDovecot, UnifiedInboxPagesPerAccount) {
    server_->drop_message("Subject: novo\r\nFrom: a@b.c\r\n\r\ncorpo\r\n");
    std::vector<AccountRunInput> inputs{
        {loopback_account(1, MailSecurity::tls, "fechada"), source_},
        {account_, source_},
    };
    auto out = unified_inbox_runs(registry_, inputs, 0);
    ASSERT_EQ(out.size(), 2u);
    ASSERT_FALSE(out[0].outcome);
    EXPECT_EQ(out[0].outcome.error(), "IMAP (entrada): o servidor 127.0.0.1:1 recusou a conexão (porta certa?).");
    ASSERT_TRUE(out[1].outcome) << out[1].outcome.error();
    EXPECT_GE(out[1].outcome->total, 1u);
    EXPECT_FALSE(out[1].outcome->messages.empty());

    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{0, 50}, {7, 7}, {200, 200}, {500, 200}};
    for (auto [asked, got] : sizes) EXPECT_EQ(unified_page_size(asked), got) << asked;
}

// A scripted server: CAPABILITY answered, NOOP answered as `noop_answer`
// says ("" for never) on the first connection and OK on later ones.
struct ScriptedImap {
    std::atomic<int> connections{0};
    std::string noop_answer = "OK";
    kelo::test::ImapScriptServer server{[this](kelo::test::ImapScriptConnection& c) {
        const int n = ++connections;
        kelo::test::serve_logged_in(c, [&](auto& conn, const kelo::test::ScriptCommand& cmd) {
            if (cmd.verb == "NOOP") {
                if (n > 1 || noop_answer == "OK")
                    conn.send(cmd.tag + " OK nada\r\n");
                else if (!noop_answer.empty())
                    conn.send(cmd.tag + " " + noop_answer + " agora nao\r\n");
            } else if (cmd.verb == "CAPABILITY") {
                conn.send("* CAPABILITY IMAP4rev1\r\n" + cmd.tag + " OK\r\n");
            } else {
                conn.send(cmd.tag + " BAD\r\n");
            }
            return true;
        });
    }};

    int noops() const {
        auto all = server.lines();
        return static_cast<int>(std::ranges::count_if(all, [](auto& l) { return l.ends_with(" NOOP"); }));
    }
};

Ok capability(Client& c, Deadline d) {
    if (auto r = c.capability(d); !r) return std::unexpected(imap_error(r.error()));
    return {};
}

TEST(SessionRegistry, IdleSessionIsCheckedBeforeItIsLent) {
    struct Case {
        const char* name;
        std::chrono::milliseconds idle;
        std::string noop_answer;
        int noops, connections;
    };
    const Case cases[] = {
        {"exactly the limit: lent as it is", std::chrono::seconds(120), "OK", 0, 1},
        {"past the limit, NOOP answered", std::chrono::milliseconds(120'001), "OK", 1, 1},
        {"NOOP refused: replaced", std::chrono::milliseconds(120'001), "NO", 1, 2},
        {"NOOP never answered: replaced", std::chrono::milliseconds(120'001), "", 1, 2},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedImap imap;
        imap.noop_answer = k.noop_answer;
        std::atomic<std::chrono::steady_clock::time_point> clock{std::chrono::steady_clock::now()};
        ImapSessionRegistry registry({.idle_before_check = std::chrono::seconds(120),
                                      .health_check_limit = std::chrono::milliseconds(300),
                                      .now = [&] { return clock.load(); }});
        auto account = loopback_account(imap.server.port(), MailSecurity::plain, "conta-1");
        CountingLogin counted;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(registry.with_session(account, counted.source(), kImapOperationLimit, capability));
        clock = clock.load() + k.idle;
        auto r = registry.with_session(account, counted.source(), kImapOperationLimit, capability);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(imap.noops(), k.noops);
        EXPECT_EQ(imap.connections, k.connections);
    }
}

TEST(SessionRegistry, AnOperationPastItsDeadlineIsALostConnection) {
    ScriptedImap imap;
    imap.noop_answer = "";  // the first connection never answers NOOP
    ImapSessionRegistry registry;
    auto account = loopback_account(imap.server.port(), MailSecurity::plain, "conta-1");
    CountingLogin counted;
    ASSERT_TRUE(registry.with_session(account, counted.source(), kImapOperationLimit, capability));
    // On the reused session: the log line, a new connection, and the second run's answer.
    ::testing::internal::CaptureStderr();
    int runs = 0;
    auto r = registry.with_session(account, counted.source(), std::chrono::seconds(1), [&](Client& c, Deadline d) {
        ++runs;
        return noop(c, d);
    });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[mail] sessão IMAP caiu (conta-1); reconectando\n");
    EXPECT_TRUE(r);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(imap.connections, 2);

    // On a fresh session: the deadline text, and the slot is empty afterwards.
    ScriptedImap silent;
    silent.noop_answer = "";
    auto quiet = loopback_account(silent.server.port(), MailSecurity::plain, "conta-2");
    auto late = registry.with_session(quiet, counted.source(), std::chrono::seconds(1), noop);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, "IMAP (entrada): o servidor 127.0.0.1 não respondeu em 1 s.");
    EXPECT_EQ(late.error().kind, MailErrorKind::Connection);
    EXPECT_TRUE(registry.with_session(quiet, counted.source(), kImapOperationLimit, noop));
    EXPECT_EQ(silent.connections, 2);
}

}  // namespace
