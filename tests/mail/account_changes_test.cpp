// Saving, deleting and testing mail accounts against a real Dovecot and the
// aiosmtpd sink: the stored secret follows only the same servers, a failed
// write puts everything back, a delete clears all that is kept for the
// account.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <fmt/format.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "fakes/smtp_sink.h"
#include "fakes/tls_ca.h"
#include "fakes/wait.h"
#include "mail/accounts/account_changes.h"
#include "mail/accounts/account_check.h"
#include "mail/cache/cache_messages.h"
#include "mail/cache/cache_summaries.h"
#include "mail/cache/sqlite.h"
#include "mail/cache_fixture.h"
#include "mail/mail_fixture.h"
#include "mail/mailbox/account_steps.h"
#include "mail/mailbox/inbox_marks.h"
#include "mail/mailbox/mailbox_reads.h"
#include "model/mail_presets.h"

using namespace kelo;
using namespace std::chrono_literals;

namespace {

// A std::string made once from the server's constant, so the tests can pass it as a typed password
// and compare it with what secret() returns.
const std::string kPassword = test::DovecotServer::kPassword;

// Both wrappers run the application's own functions on the suite's one app, mail state and sign-in
// state, so watchers, sign-in sessions and cached data left by one call are what the next call
// finds.
class AccountChanges : public test::MailAppSuite {
protected:
    // Names the test CA's file for the life of the fixture, so that TLS connections which honour
    // the variable accept certificates issued by that CA.
    test::ScopedEnv curl_trust_{"CURL_CA_BUNDLE", test::shared_test_ca().ca_file.c_str()};

    Result<model::MailAccount> save(const model::MailAccountInput& in) {
        return mail::save_account(app_.app(), state_, signin_, in);
    }
    Result<void> remove(const std::string& id) { return mail::delete_account(app_.app(), state_, signin_, id); }
    // The store's lock file replaced by a folder: every write of mail.json fails.
    void break_mail_json_writes(bool broken) {
        // remove_all takes away whichever is there, the lock file or the folder, because
        // create_directory cannot use a name that a file already holds. With `broken` false
        // nothing is left at the path.
        auto lock = app_.data_dir() / "mail.json.lock";
        std::filesystem::remove_all(lock);
        if (broken) std::filesystem::create_directory(lock);
    }
    // A watcher on the account's INBOX and its mark, as a new-mail check leaves them.
    void watch(const model::MailAccount& a) {
        auto inputs = mail::account_run_inputs(app_.app(), signin_, {a});
        // In a void helper a failed ASSERT ends only the helper, so the calling test goes on
        // without a watcher.
        ASSERT_TRUE(inputs[0].credential) << inputs[0].credential.error();
        // Held until the function returns, so the watcher, the watched id and the mark are all set
        // under the one lock.
        std::lock_guard check(state_.check_lock);
        state_.watchers.ensure(a, *inputs[0].credential, [] {});
        state_.watched_ids.insert(a.id);
        ASSERT_TRUE(mail::update_inbox_marks(app_.app().stores(), [&](mail::InboxMarks& m) { m[a.id] = {1, 1}; }));
    }
};

// Walks one account through its life: created, saved again without a password, moved to other
// servers and back, and then refused saves that must not touch the list. The secret is checked
// along the way, since it is kept apart from the account.
TEST_F(AccountChanges, SaveKeepsOrReplacesTheSecretOnlyForTheSameServers) {
    auto base = add_account("conta-1", 0, false);

    // A blank id is a new account with a fresh id and its password.
    auto fresh = base;
    // Two spaces must count as no id, and the padded address must come back trimmed.
    fresh.id = "  ";
    fresh.email = "  novo@exemplo.com.br ";
    auto made = save(input(fresh, "senha-nova"));
    ASSERT_TRUE(made) << made.error();
    std::string id = made->id;
    // 36 characters is the length of a UUID in its usual text form.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(made->email, "novo@exemplo.com.br");
    EXPECT_EQ(ids(), (std::vector<std::string>{"conta-1", id}));
    EXPECT_EQ(secret(id), "senha-nova");

    // Copied from `fresh`, so the address still has its spaces and the save has to trim it again.
    auto same = fresh;
    same.id = id;
    same.label = "Casa";
    // No password is given here; with the same servers and user that means the stored one stays.
    ASSERT_TRUE(save(input(same)));
    EXPECT_EQ(secret(id), "senha-nova");
    EXPECT_EQ((*mail::find_mail_account(app_.app().stores(), id)).label, "Casa");

    // The stored password never follows the form to another server or user.
    struct Case {
        const char* what;
        void (*change)(model::MailAccount&);
    };
    // One case for each field that ties the password to a place or a user. A new field of that
    // sort needs a case here too.
    const Case moved[] = {
        {"imap host", [](model::MailAccount& a) { a.imap.host = "imap.outro.com.br"; }},
        {"imap port", [](model::MailAccount& a) { a.imap.port = 1993; }},
        {"imap security", [](model::MailAccount& a) { a.imap.security = model::MailSecurity::start_tls; }},
        {"smtp host", [](model::MailAccount& a) { a.smtp.host = "smtp.outro.com.br"; }},
        {"smtp port", [](model::MailAccount& a) { a.smtp.port = 587; }},
        {"smtp security", [](model::MailAccount& a) { a.smtp.security = model::MailSecurity::start_tls; }},
        {"user", [](model::MailAccount& a) { a.username = "outra"; }},
    };
    for (const auto& c : moved) {
        // Starts from `same` on each pass, so exactly one field differs from the stored account.
        auto changed = same;
        c.change(changed);
        // The password is an empty string here, not an absent one, and must be refused just like
        // an absent one.
        auto r = save(input(changed, ""));
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), "Informe a senha da conta.") << c.what;
        EXPECT_EQ((*mail::find_mail_account(app_.app().stores(), id)).imap, same.imap) << c.what;
        // With a password typed, the move is accepted. Going back is a change of server or user as
        // well, so the next save must also bring a password; it restores the account for the
        // following case.
        ASSERT_TRUE(save(input(changed, "outra-senha"))) << c.what;
        ASSERT_TRUE(save(input(same, "senha-nova"))) << c.what;
    }

    auto unknown = same;
    unknown.id = "ninguem";
    auto no_at = fresh;
    no_at.email = "sem-arroba";
    // The first two bring a password, so only the id or the address can be the reason for the
    // refusal. The third is a new account, which has no stored password to fall back on.
    const std::pair<model::MailAccountInput, std::string> refused[] = {
        {input(unknown, "x"), "Conta de e-mail não encontrada."},
        {input(no_at, "x"), "Informe um e-mail válido (com @)."},
        {input(fresh), "Informe a senha da conta."},
    };
    for (const auto& [in, text] : refused) {
        auto r = save(in);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), text);
    }
    // Still two accounts: the unknown id was not turned into a new account, and the moves changed
    // the existing one in place.
    EXPECT_EQ(ids(), (std::vector<std::string>{"conta-1", id}));
}

TEST_F(AccountChanges, SaveThatCannotWriteTheFilePutsTheSecretBack) {
    auto a = add_account("conta-1");
    break_mail_json_writes(true);
    // The servers are unchanged and a password is typed, so the write of mail.json is the only
    // step that can refuse this save.
    auto r = save(input(a, "trocada"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Não consegui gravar as contas de e-mail: ")) << r.error();
    EXPECT_EQ(secret("conta-1"), kPassword);

    // A new account has no earlier secret to return to; here the check is that the failed save
    // adds nothing to the list.
    auto fresh = a;
    fresh.id = "";
    ASSERT_FALSE(save(input(fresh, "nova")));
    break_mail_json_writes(false);
    EXPECT_EQ(ids(), (std::vector<std::string>{"conta-1"}));
}

TEST_F(AccountChanges, MicrosoftSignInIsTakenOnceBySave) {
    signin::PendingSignIn done{"refresh-1", "access-1", std::chrono::steady_clock::now() + 1h, "ana@empresa.com.br",
                               "Ana"};
    // complete() gives back the session under which the finished sign-in waits; the form hands
    // that to the save in place of a password.
    auto session = signin_.microsoft.pending().complete(done);
    model::MailAccount account;
    account.id = "";
    account.email = "ana@empresa.com.br";
    account.auth = model::MailAuth::oauth_microsoft;
    model::MailAccountInput in{account, std::nullopt, session};
    auto saved = save(in);
    ASSERT_TRUE(saved) << saved.error();
    std::string id = saved->id;
    EXPECT_EQ(secret(id), "refresh-1");
    // The account went in with its server fields untouched, so these values were filled in by the
    // save.
    EXPECT_EQ(saved->imap, model::office365_preset().imap);
    // The token passed in is "outro", yet "refresh-1" comes back: the state the save left under
    // this id wins over the argument.
    EXPECT_EQ(signin_.microsoft.token_state_for(id, "outro")->refresh_token, "refresh-1");
    // The same input again, still with an empty id. The session was used up by the first save, so
    // no second account can be made from one sign-in.
    EXPECT_EQ(save(in).error(), "O login com Microsoft expirou; clique em “Entrar com Microsoft” de novo.");
}

TEST_F(AccountChanges, DeleteClearsEverythingKeptForTheAccount) {
    auto one = add_account("conta-1");
    auto two = add_account("conta-2");
    // Run before the removal, so the cache query at the end asks about an account whose folders
    // have been read.
    ASSERT_TRUE(mail::list_folders(app_.app(), state_, signin_, "conta-1"));
    watch(one);
    watch(two);
    EXPECT_TRUE(state_.watchers.watching("conta-1"));
    // Makes sure the mark exists first; otherwise the count of 0 after the removal would prove
    // nothing.
    ASSERT_EQ(mail::load_inbox_marks(app_.app().stores())->count("conta-1"), 1u);

    auto gone = remove("conta-1");
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_EQ(ids(), (std::vector<std::string>{"conta-2"}));
    EXPECT_EQ(secret("conta-1"), std::nullopt);
    EXPECT_FALSE(state_.watchers.watching("conta-1"));
    EXPECT_TRUE(state_.watchers.watching("conta-2"));
    auto marks = mail::load_inbox_marks(app_.app().stores());
    EXPECT_EQ(marks->count("conta-1"), 0u);
    EXPECT_EQ(marks->count("conta-2"), 1u);
    auto cache = mail::app_cache(app_.app(), state_);
    ASSERT_TRUE(cache);
    // Two layers come back: the outer result tells whether the cache task worked, the inner
    // optional whether a folder list is kept. The expected nullopt means no list at all, which is
    // not the same as an empty one.
    auto folders =
        mail::run_cache_task(cache, [](mail::MailCache& c) { return mail::cache_get_folders(c, "conta-1"); });
    ASSERT_TRUE(folders);
    EXPECT_EQ(*folders, std::nullopt);

    // An id no account has is no failure; a file that cannot be written is.
    EXPECT_TRUE(remove("ninguem"));
    // The removal has to fail as a whole: when the list cannot be written, the password of the
    // account still in it must survive.
    break_mail_json_writes(true);
    EXPECT_TRUE(remove("conta-2").error().starts_with("Não consegui gravar as contas de e-mail: "));
    break_mail_json_writes(false);
    EXPECT_EQ(secret("conta-2"), kPassword);
}

// The cache of `account`: one folder with `count` summaries whose subjects
// and senders carry `word`, and the bodies of every tenth, as reading it
// leaves them.
void fill_cache(const std::filesystem::path& data_dir, const std::string& account, const std::string& word, int count) {
    auto cache = mail::open_mail_cache(data_dir / mail::kCacheFileName);
    ASSERT_TRUE(cache) << cache.error();
    std::vector<model::MailSummary> page;
    std::vector<model::MailMessage> read;
    for (int uid = 1; uid <= count; ++uid) {
        // The day is 1 + uid % 28, so it runs from 1 to 28 and is always a valid date: uid 27
        // gives 28 and uid 28 gives 1.
        auto s = test::summary(account, "INBOX", 9, static_cast<std::uint32_t>(uid),
                               fmt::format("2024-05-{:02}T10:00:00Z", 1 + uid % 28), fmt::format("{} {}", word, uid),
                               {"Remetente " + word, word + "@exemplo.com.br"});
        // The message is built from `s` and so must come before the move on the next step. With a
        // count of 2000 this gives 200 messages.
        if (uid % 10 == 0) read.push_back(test::message(s, "corpo " + word));
        page.push_back(std::move(s));
    }
    ASSERT_TRUE(mail::cache_replace_folder_page(**cache, account, "INBOX", page));
    ASSERT_TRUE(mail::cache_put_messages(**cache, read));
    ASSERT_TRUE(mail::cache_put_folders(**cache, account, std::vector<model::MailFolder>{{"INBOX", "INBOX"}}));
}

// Rows anywhere in the cache file that belong to the account or hold its word.
std::int64_t rows_of(const std::filesystem::path& data_dir, const std::string& account, const std::string& word) {
    auto db = mail::sqlite::Database::open(data_dir / mail::kCacheFileName);
    EXPECT_TRUE(db);
    // -1 can match none of the expected totals, so a file that does not open is never taken for an
    // empty one.
    if (!db) return -1;
    std::int64_t total = 0;
    for (std::string sql :
         {"SELECT COUNT(*) FROM summaries WHERE account_id = ?1", "SELECT COUNT(*) FROM messages WHERE account_id = ?1",
          "SELECT COUNT(*) FROM folders WHERE account_id = ?1", "SELECT COUNT(*) FROM search WHERE search MATCH ?2",
          "SELECT COUNT(*) FROM search_parts WHERE search_parts MATCH ?2"}) {
        auto st = db->prepare(sql);
        EXPECT_TRUE(st) << sql;
        if (!st) return -1;
        // Only placeholders present in the statement are bound: the first three have no ?2, and
        // SQLite refuses an index above the highest one used.
        if (sql.find("?1") != std::string::npos) (void)st->bind(1, account);
        if (sql.find("?2") != std::string::npos) (void)st->bind(2, word);
        auto row = st->step();
        EXPECT_TRUE(row && *row) << sql;
        if (row && *row) total += st->int64(0);
    }
    return total;
}

// The application ending at any moment after a removal was asked for (a
// crash, kill -9, a power cut): once it runs again, the removed account has
// no row left in the cache, whether the removal had reached the account
// list or not; the other account's mail stays.
TEST_F(AccountChanges, KilledRemovalLeavesNoMailOfTheAccountAfterARestart) {
    // The account that must stay untouched through all the runs; its rows are counted again after
    // each kill.
    add_account("fica");
    fill_cache(app_.data_dir(), "fica", "orquidea", 200);
    int removed = 0;  // runs killed after the account list was written
    // -1: killed only once the removal has answered.
    for (int delay_ms : {0, 30, 100, 300, -1}) {
        SCOPED_TRACE(delay_ms);
        // Adding one turns -1 into 0, giving "sai-0" and "xilofone0". The word goes into a MATCH
        // query, where a minus sign would not be part of a plain term.
        const std::string id = fmt::format("sai-{}", delay_ms + 1);
        const std::string word = fmt::format("xilofone{}", delay_ms + 1);
        add_account(id);
        fill_cache(app_.data_dir(), id, word, 2000);
        // 2000 summaries, 200 messages, 1 folder row and 2000 hits from the two search tables
        // together, 4201 in all. Without this check, a cache that was never filled would pass as a
        // cleared one.
        ASSERT_EQ(rows_of(app_.data_dir(), id, word), 2000 + 200 + 1 + 2000);

        // The child reports through this pipe: "r" once its cache is open, "d" once the removal
        // has returned.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Another run of the program on the same data folder.
            ::close(ready[0]);
            test::TestApp other(app_.data_dir());
            mail::MailState state;
            mail::MailSignInState signin{{"client-1", "https://127.0.0.1:1/a", "https://127.0.0.1:1/t"},
                                         signin::GoogleEndpoints{}};
            // Leaving here closes the child's write end without a byte sent, so the parent reads
            // end of file and `started` is false.
            if (!mail::app_cache(other.app(), state)) std::_Exit(1);
            (void)!::write(ready[1], "r", 1);
            (void)mail::delete_account(other.app(), state, signin, id);
            (void)!::write(ready[1], "d", 1);
            ::pause();
            // _Exit runs no destructors and no test framework code in the forked copy; pause()
            // normally holds the child until it is killed.
            std::_Exit(0);
        }
        ::close(ready[1]);
        // The parent has closed its own write end first; while that stayed open, a child that died
        // early would never show as end of file.
        pollfd p{ready[0], POLLIN, 0};
        char c = 0;
        const bool started = ::poll(&p, 1, 60000) == 1 && ::read(ready[0], &c, 1) == 1;
        // The delay counts from the "r", so the time the child took to start and open its cache
        // does not shorten it.
        if (started && delay_ms >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        if (started && delay_ms < 0) {
            EXPECT_TRUE(::poll(&p, 1, 60000) == 1 && ::read(ready[0], &c, 1) == 1 && c == 'd')
                << "the removal did not answer within 60 s";
        }
        ::kill(pid, SIGKILL);
        // Waiting for the child makes sure the process is gone, and its file locks with it, before
        // the next run opens the same files.
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(ready[0]);
        // Asserted only after the kill and the wait, so that giving up here leaves no child
        // process behind.
        ASSERT_TRUE(started) << "the other run did not open its cache within 60 s";

        // The next run.
        test::TestApp next(app_.data_dir());
        mail::MailState state;
        // Starting the app and opening its cache is all that happens before the rows are counted,
        // so any clearing up left over from the killed run must be finished by then.
        ASSERT_TRUE(mail::app_cache(next.app(), state));
        auto stored = ids();
        // An id still in the list means the kill came before the list was written; its rows are
        // then not checked.
        if (std::ranges::find(stored, id) == stored.end()) {
            ++removed;
            EXPECT_EQ(rows_of(app_.data_dir(), id, word), 0) << "the account is gone from mail.json";
        }
        // 421 rows: 200 summaries, 20 messages, 1 folder row and 200 search hits.
        EXPECT_EQ(rows_of(app_.data_dir(), "fica", "orquidea"), 200 + 20 + 1 + 200);
        (void)mail::update_mail_accounts(
            app_.app().stores(), [&](auto& list) { std::erase_if(list, [&](const auto& a) { return a.id == id; }); });
    }
    // The run with -1 waits for the removal's answer, so at least one pass should reach the row
    // check; 0 would mean it was never made.
    EXPECT_GT(removed, 0);
}

TEST_F(AccountChanges, RacingSavesAndDeletesLoseNothing) {
    std::vector<model::MailAccount> old;
    for (int i = 0; i < 4; ++i) old.push_back(add_account("velha-" + std::to_string(i)));
    // Sized before the threads start: each writes only its own element and the vector never grows
    // under them.
    std::vector<std::string> saved(6);
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            // Only a template for the servers. The copy gets an empty id, so it does not matter
            // that old[0] may be removed at the same moment.
            auto a = old[0];
            a.id = "";
            a.email = "nova" + std::to_string(i) + "@exemplo.com.br";
            auto r = save(input(a, "senha-" + std::to_string(i)));
            // A failed save leaves an empty string here, which then fails the comparison with the
            // real ids.
            if (r) saved[i] = r->id;
        });
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { (void)remove(old[i].id); });
    for (auto& t : threads) t.join();

    auto now = ids();
    // The saves finish in no fixed order, so both lists are sorted before they are compared.
    std::sort(now.begin(), now.end());
    auto expected = saved;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(now, expected);
    // Goes by the unsorted `saved`, where index i still belongs to the password "senha-i"; this
    // catches secrets swapped between accounts.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(secret(saved[i]), "senha-" + std::to_string(i));
    for (const auto& a : old) EXPECT_EQ(secret(a.id), std::nullopt);
}

TEST_F(AccountChanges, TestUsesTheStoredPasswordOnlyForTheSameServers) {
    test::SmtpSink sink(test::smtp_sink_script(), {.mode = "tls", .password = kPassword});
    auto a = add_account("conta-1");
    a.smtp.port = static_cast<std::uint16_t>(sink.port());
    // Written straight to the list. Going through save() would count as a move to another SMTP
    // port and ask for the password again.
    ASSERT_TRUE(mail::update_mail_accounts(app_.app().stores(), [&](auto& l) { mail::upsert_account(l, a); }));
    auto test = [&](model::MailAccountInput in) { return mail::test_account(app_.app(), signin_, in); };

    auto fresh = a;
    fresh.id = " ";
    auto typed = test(input(fresh, kPassword));
    EXPECT_TRUE(typed) << typed.error();
    // No password in the input: the id and the unchanged servers are what let the test use the
    // stored one.
    auto stored = test(input(a));
    ASSERT_TRUE(stored) << stored.error();

    auto unknown = a;
    unknown.id = "ninguem";
    auto elsewhere = a;
    elsewhere.smtp.port = static_cast<std::uint16_t>(dead_port());
    // A wrong password fails on both servers, and both failures are reported, IMAP on the first
    // line and SMTP after a line break.
    auto wrong = test(input(a, "errada"));
    ASSERT_FALSE(wrong);
    auto lines = wrong.error();
    EXPECT_TRUE(lines.starts_with("IMAP (entrada): ")) << lines;
    EXPECT_NE(lines.find("\nSMTP (saída): "), std::string::npos) << lines;

    // A new account, a changed SMTP port and an unknown id all end in the same request for a
    // password. Unlike a save, the test does not report the unknown id as a missing account.
    const std::pair<model::MailAccountInput, std::string> refused[] = {
        {input(fresh), "Informe a senha da conta."},
        {input(elsewhere), "Informe a senha da conta."},
        {input(unknown), "Informe a senha da conta."},
    };
    for (const auto& [in, text] : refused) EXPECT_EQ(test(in).error(), text);
    // Same servers but no stored secret: the text now speaks of the keyring, which tells this case
    // apart from the refusals above.
    mail::delete_account_secret(app_.app().credentials(), "conta-1");
    EXPECT_EQ(test(input(a)).error(), "A senha desta conta não está no chaveiro; edite a conta e informe a senha.");
    // The typed password works for IMAP and only the SMTP port is dead, so the text begins with
    // the SMTP line.
    auto half = test(input(elsewhere, kPassword));
    ASSERT_FALSE(half);
    EXPECT_TRUE(half.error().starts_with("SMTP (saída): ")) << half.error();
}

}  // namespace
