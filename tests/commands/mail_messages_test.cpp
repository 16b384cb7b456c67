// The message commands against a real Dovecot: folder pages and the unified
// inbox with the cache answering while a server is down, the search over the
// cache, the message view (read mark, stored copy, outdated keys), and flag
// changes and deletion as the server sees them afterwards.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/mail_messages.h"
#include "fakes/page_answer.h"
#include "mail/cache/cache_messages.h"
#include "mail/cache/cache_summaries.h"
#include "mail/connections/imap_connect.h"
#include "mail/imap_script.h"
#include "mail/mail_fixture.h"
#include "mail/mailbox/account_steps.h"
#include "mail/messages/message_ops.h"

using Json = nlohmann::ordered_json;
using namespace kelo;
using test::DovecotServer;
using test::failure;
using test::soon;

namespace {

// The subject doubles as the Message-ID, so two messages with one subject also share an ID. Date
// and body are fixed: the order in which a listing returns these messages cannot come from the
// Date, and every body contains "reunião" for the tests that look for text.
std::string message(const std::string& subject) {
    return "From: Bia Araújo <bia@exemplo.com.br>\r\nTo: ana@exemplo.com.br\r\nSubject: " + subject +
           "\r\nDate: Tue, 15 Dec 2026 10:00:00 -0300\r\nMessage-ID: <" + subject +
           "@exemplo.com.br>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nOlá, tudo certo com a reunião?\r\n";
}

// Takes the array of summaries itself, not the page object around it, and keeps the array's order,
// so callers can check sorting with it.
std::vector<std::string> subjects(const Json& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s["subject"]);
    return out;
}

// Fixture with three views of the same mail: the commands under test, run through app_ and state_;
// the server, looked at through a second session; and the cache, read without any command.
// Comparing the three shows whether a command changed both sides or only one.
class MailMessages : public test::MailAppSuite {
protected:
    // A session of our own, to lay the server's state down and look at it.
    net::imap::Client& server() {
        // Connected on first use and kept. It logs in under an account of its own, so taking a
        // tested account's server down leaves this session working. That account joins the
        // configured ones, so a test that lists all accounts must not call this: the unified inbox
        // test expects only its own accounts.
        if (!direct_) {
            auto s = mail::connect_imap(add_account("direto"), mail::PasswordLogin{DovecotServer::kPassword});
            EXPECT_TRUE(s) << s.error().message;
            direct_ = std::move(*s);
        }
        return *direct_;
    }

    // CREATE, DELETE or RENAME of folders.
    void folders(const char* verb, std::initializer_list<std::string> names) {
        net::imap::Command command(verb);
        for (const auto& n : names) command.string(n);
        auto done = server().run(command, soon());
        // A fatal assertion leaves only this helper. The calling test runs on after a failed
        // CREATE, and its later checks then fail as well.
        ASSERT_TRUE(done) << verb << ": " << done.error().message;
    }
    void create_folder(const std::string& folder) { folders("CREATE", {folder}); }

    // Messages with these subjects laid into a new folder, their UIDs in this order.
    void fill(const std::string& folder, std::initializer_list<std::string> subjects) {
        create_folder(folder);
        for (const auto& s : subjects) {
            server_->drop_message(message(s), folder);
            // Selecting the folder after each drop gives that message its UID before the next one
            // arrives. Dropped together, the messages could be numbered in any order, and tests
            // that expect the newest first would depend on chance.
            search(folder, "ALL");  // the server numbers what it found
        }
    }

    // The UIDs in `folder` that match the search `criteria`.
    std::vector<std::uint32_t> search(const std::string& folder, const std::string& criteria) {
        // SELECT also makes this the session's current folder. The uid_store, expunge and uid_move
        // calls in the tests act on that folder, so they have to follow a search in the right one.
        auto box = server().select(folder, soon());
        EXPECT_TRUE(box);
        auto found = server().uid_search(criteria, soon());
        return found ? *found : std::vector<std::uint32_t>{};
    }

    // The account's server goes away (or comes back), its session forgotten.
    void server_down(const std::string& id) {
        // Adding the id again points the existing account at a port where nothing answers. The
        // session has to go too: one still connected to the old port would keep answering and the
        // command would never see a failure.
        add_account(id, dead_port());
        state_.sessions.remove(id);
    }
    void server_up(const std::string& id) {
        add_account(id);
        state_.sessions.remove(id);
    }

    // A limit of 0 does not ask for an empty page: the command then uses a size of its own, which
    // is large enough for the few messages laid down here.
    Result<Json> page(const std::string& id, const std::string& folder, std::uint32_t offset = 0,
                      std::uint32_t limit = 0) {
        return kelo::test::page_answer(
            commands::mail_list_messages(app_.app(), state_, signin_, id, folder, offset, limit));
    }

    // The key of the message with `subject` in a page listed just now.
    mail::MessageKey key_of(const std::string& id, const std::string& folder, const std::string& subject) {
        // Lists through the command, not through the direct session, so it also leaves the
        // summaries of the folder in the cache. Several tests rely on that when they later read
        // the cache or take the server down.
        auto p = page(id, folder);
        EXPECT_TRUE(p) << p.error();
        // The first match wins, so subjects must be unique within a folder. UIDVALIDITY is taken
        // along with the UID because a UID means nothing once the folder has been recreated.
        for (const auto& s : (*p)["messages"])
            if (s["subject"] == subject) return {id, folder, s["uidvalidity"], s["uid"]};
        ADD_FAILURE() << subject << " not listed";
        return {};
    }

    Result<Json> view(const mail::MessageKey& key, bool images = false) {
        return kelo::test::page_answer(commands::mail_get_message(app_.app(), state_, signin_, key, images));
    }

    // Used as *cache() inside a call: the temporary handle lives until the end of the full
    // expression, so the cache stays open for the whole call.
    mail::MailCacheHandle cache() { return mail::app_cache(app_.app(), state_); }

    std::optional<model::MailMessage> cached(const mail::MessageKey& key) {
        return mail::cache_get_message(*cache(), key).value();
    }

    // A folder the cache does not know and a known but empty one both come back as an empty list.
    std::vector<model::MailSummary> cached_page(const std::string& id, const std::string& folder) {
        auto p = mail::cache_page_summaries(*cache(), id, folder, 0, 50).value();
        return p ? p->messages : std::vector<model::MailSummary>{};
    }

    // Empty until server() is first called.
    mail::ImapSession direct_;
};

TEST_F(MailMessages, FolderPagesOnlineAndFromTheCache) {
    add_account("conta-1");
    fill("Lista", {"um", "dois", "tres"});
    auto live = page("conta-1", "Lista");
    ASSERT_TRUE(live) << live.error();
    // An ordered JSON object keeps its insertion order, so this fixes both the set of fields and
    // their order.
    std::vector<std::string> keys;
    for (auto& [k, v] : live->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"messages", "total", "offset", "offline"}));
    // The messages share one Date, so the last UID coming first shows that newer UIDs are listed
    // before older ones.
    EXPECT_EQ(subjects((*live)["messages"]), (std::vector<std::string>{"tres", "dois", "um"}));
    EXPECT_EQ((*live)["total"], 3);
    EXPECT_TRUE((*live)["offline"].is_null());

    struct Case {
        std::uint32_t offset, limit;
        std::vector<std::string> subjects;
    };
    // With three messages listed as tres, dois, um: offset 0 and limit 1 give tres, offset 2 gives
    // um, and offsets 3 and 9 lie past the end. Those last two are empty pages, not errors, and
    // still report a total of 3.
    for (const Case& c : {Case{0, 1, {"tres"}}, Case{2, 0, {"um"}}, Case{3, 0, {}}, Case{9, 5, {}}}) {
        auto p = page("conta-1", "Lista", c.offset, c.limit);
        ASSERT_TRUE(p) << p.error();
        EXPECT_EQ(subjects((*p)["messages"]), c.subjects) << c.offset << " " << c.limit;
        EXPECT_EQ((*p)["total"], 3);
        EXPECT_EQ((*p)["offset"], c.offset);
    }

    // "tres" is deleted on another device; the next listing drops it from the cache too.
    auto newest = search("Lista", "SUBJECT tres");
    ASSERT_EQ(newest.size(), 1u);
    // The flag only marks the message; EXPUNGE is what removes it. Both act on "Lista", which the
    // search above left selected.
    ASSERT_TRUE(server().uid_store(std::to_string(newest[0]), "+FLAGS.SILENT (\\Deleted)", soon()));
    ASSERT_TRUE(server().expunge(soon()));
    // This listing brings the cache in line with the server. Without it the offline page below
    // would still show "tres" and a total of 3.
    ASSERT_TRUE(page("conta-1", "Lista"));

    server_down("conta-1");
    auto offline = page("conta-1", "Lista");
    ASSERT_TRUE(offline) << offline.error();
    EXPECT_EQ(subjects((*offline)["messages"]), (std::vector<std::string>{"dois", "um"}));
    EXPECT_EQ((*offline)["total"], 2);
    ASSERT_TRUE((*offline)["offline"].is_string());
    EXPECT_TRUE((*offline)["offline"].get<std::string>().starts_with("IMAP (entrada): "));
    // Past the end the cache behaves like the server: an empty page with the real total. This is
    // different from a folder the cache has never seen, which is an error.
    auto beyond = page("conta-1", "Lista", 5);
    ASSERT_TRUE(beyond);
    EXPECT_TRUE((*beyond)["messages"].empty());
    EXPECT_EQ((*beyond)["total"], 2);

    // Nothing cached for the folder: the failure's text, not an empty page.
    auto never = page("conta-1", "Nunca");
    ASSERT_FALSE(never);
    EXPECT_TRUE(never.error().starts_with("IMAP (entrada): ")) << never.error();
}

TEST_F(MailMessages, ViewMarksReadKeepsACopyAndAnswersItOffline) {
    add_account("conta-1");
    fill("Leitura", {"lida", "com-imagens", "nunca-vista"});
    // The three listings put the summaries of all three messages into the cache, but no message
    // text. What can be shown offline later therefore depends on the views alone.
    const auto lida = key_of("conta-1", "Leitura", "lida");
    const auto imagens = key_of("conta-1", "Leitura", "com-imagens");
    const auto nunca = key_of("conta-1", "Leitura", "nunca-vista");

    auto online = view(lida);
    ASSERT_TRUE(online) << online.error();
    EXPECT_TRUE((*online)["summary"]["seen"].get<bool>());
    EXPECT_TRUE((*online)["offline"].is_null());
    EXPECT_NE((*online)["text"].get<std::string>().find("reunião"), std::string::npos);
    // Only the viewed message is read on the server; the listings marked nothing. This has to be
    // checked before the next view opens a second message.
    EXPECT_EQ(search("Leitura", "SEEN"), std::vector<std::uint32_t>{lida.uid});
    ASSERT_TRUE(cached(lida));
    EXPECT_TRUE(cached(lida)->summary.seen);

    // With remote images allowed the message is shown but never stored.
    auto with_images = view(imagens, true);
    ASSERT_TRUE(with_images) << with_images.error();
    EXPECT_FALSE(cached(imagens));

    server_down("conta-1");
    // Images are asked for here, but the stored copy comes from a view without them, and that copy
    // is the answer.
    auto offline = view(lida, true);
    ASSERT_TRUE(offline) << offline.error();
    const std::string why = (*offline)["offline"];
    EXPECT_TRUE(why.starts_with("IMAP (entrada): ")) << why;
    (*offline)["offline"] = nullptr;
    // With the reason for being offline blanked out, the cached answer must equal the online one
    // field for field, including the read mark set by the first view.
    EXPECT_EQ(*offline, *online);
    // One message was viewed but not stored and the other only listed. Having a summary in the
    // cache is not enough: both give the connection's text, with no separate message about a
    // missing copy.
    for (const auto& key : {imagens, nunca}) EXPECT_EQ(failure(view(key)), why);
}

// The server says the key is outdated: its text is the answer and the cached
// copy (message, summary, search row) is gone, so an offline view later
// cannot show it.
TEST_F(MailMessages, OutdatedKeysRemoveTheCachedCopy) {
    add_account("conta-1");
    struct Case {
        const char* folder;
        bool recreate;  // else the message is moved to another folder
        const char* text;
    };
    // The two ways a key goes stale. In "Movida" the folder keeps its UIDVALIDITY but the UID is
    // no longer there; in "Recriada" the folder has the same name but a new UIDVALIDITY.
    for (const Case& c : {Case{"Movida", false, mail::kMessageMissing}, Case{"Recriada", true, mail::kFolderChanged}}) {
        SCOPED_TRACE(c.folder);
        // The round before ended with the server down, so the account has to be pointed back at
        // it.
        server_up("conta-1");
        fill(c.folder, {"velha"});
        const auto key = key_of("conta-1", c.folder, "velha");
        // Viewing is what stores the copy. Without this step the checks for its absence below
        // would prove nothing.
        ASSERT_TRUE(view(key));
        ASSERT_TRUE(cached(key));
        if (c.recreate) {
            ASSERT_TRUE(server().examine("INBOX", soon()));  // a session whose folder goes is closed
            folders("DELETE", {c.folder});
            create_folder(c.folder);
        } else {
            // Besides checking the UID, this search selects the folder that uid_move works on.
            ASSERT_EQ(search(c.folder, "ALL"), std::vector<std::uint32_t>{key.uid});
            ASSERT_TRUE(server().uid_move(std::to_string(key.uid), "Archive", soon()));
        }

        // The stored copy still exists when this view starts, yet it is not used: being told the
        // message is gone counts for more than having a copy.
        EXPECT_EQ(failure(view(key)), c.text);
        EXPECT_FALSE(cached(key));
        EXPECT_TRUE(cached_page("conta-1", c.folder).empty());
        // Both rounds use the same subject, so a search row left behind by the first would also
        // show up in the second.
        EXPECT_TRUE(mail::cache_search(*cache(), "velha", std::vector<std::string>{"conta-1"}).value().empty());
        server_down("conta-1");
        EXPECT_TRUE(failure(view(key)).starts_with("IMAP (entrada): "));
    }
}

// What leaves the cache is decided by the failure's kind, not by its words:
// a server whose refusal reads like the outdated-key text (here its SELECT
// answers so) leaves the cached copy, which is shown offline.
TEST_F(MailMessages, ARefusalInTheOutdatedKeysWordsKeepsTheCachedCopy) {
    test::ImapScriptServer refusing([](test::ImapScriptConnection& c) {
        test::serve_logged_in(c, [](auto& conn, const test::ScriptCommand& cmd) {
            // The untagged BYE comes before the tagged OK, as IMAP requires on logout. Returning
            // false ends the conversation; true waits for the next command.
            if (cmd.verb == "LOGOUT") {
                conn.send("* BYE\r\n" + cmd.tag + " OK\r\n");
                return false;
            }
            if (cmd.verb == "CAPABILITY")
                conn.send("* CAPABILITY IMAP4rev1\r\n" + cmd.tag + " OK\r\n");
            else if (cmd.verb == "SELECT" || cmd.verb == "EXAMINE")
                conn.send(cmd.tag + " NO " + mail::kMessageMissing + "\r\n");
            else
                conn.send(cmd.tag + " OK\r\n");
            return true;
        });
    });
    // The account is first added in the usual way, which gives it a password, and then stored
    // again with its IMAP address pointing at the scripted server.
    auto account = add_account("roteiro");
    account.imap = {"127.0.0.1", static_cast<std::uint16_t>(refusing.port()), model::MailSecurity::plain};
    ASSERT_TRUE(
        mail::update_mail_accounts(app_.app().stores(), [&](auto& list) { mail::upsert_account(list, account); }));
    // Put into the cache directly, because the scripted server refuses every SELECT and has no
    // message to view. UIDVALIDITY 7 and UID 5 must match the key below.
    model::MailMessage stored;
    stored.summary = {.account_id = "roteiro", .folder = "INBOX", .uidvalidity = 7, .uid = 5, .subject = "guardada"};
    stored.text = "Olá, tudo certo com a reunião?";
    ASSERT_TRUE(mail::cache_put_message(*cache(), stored));
    const mail::MessageKey key{"roteiro", "INBOX", 7, 5};
    ASSERT_TRUE(cached(key));

    auto offline = view(key);
    ASSERT_TRUE(offline) << offline.error();
    const std::string why = (*offline)["offline"];
    // The server's words appear inside the text for a refusal. For an outdated key they would be
    // the whole answer, as in the test before.
    EXPECT_EQ(why, std::string("IMAP (entrada): o servidor recusou (") + mail::kMessageMissing + ").");
    EXPECT_EQ((*offline)["summary"]["subject"], "guardada");
    EXPECT_TRUE(cached(key)) << "the cached copy stays";
}

TEST_F(MailMessages, FlagsReachTheServerAndTheCache) {
    add_account("conta-1");
    fill("Marcas", {"marcada"});
    const auto key = key_of("conta-1", "Marcas", "marcada");
    // An absent value leaves that flag as it is; false clears it.
    auto flags = [&](std::optional<bool> seen, std::optional<bool> flagged) {
        return kelo::test::page_answer(commands::mail_set_flags(app_.app(), state_, signin_, key, seen, flagged));
    };
    const std::vector<std::uint32_t> it{key.uid}, none{};
    struct Case {
        std::optional<bool> seen, flagged;
        bool server_seen, server_flagged;
    };
    // The rounds build on each other, so their order matters. The first sets both flags; the
    // second clears only seen and must leave flagged set; the third clears only flagged and leaves
    // both off.
    for (const Case& c : {Case{true, true, true, true}, Case{false, std::nullopt, false, true},
                          Case{std::nullopt, false, false, false}}) {
        auto r = flags(c.seen, c.flagged);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->is_null());
        EXPECT_EQ(search("Marcas", "SEEN"), c.server_seen ? it : none);
        EXPECT_EQ(search("Marcas", "FLAGGED"), c.server_flagged ? it : none);
        // Read without listing the folder again, so the new flags can only have been written to
        // the cache by the command itself.
        auto stored = cached_page("conta-1", "Marcas");
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].seen, c.server_seen);
        EXPECT_EQ(stored[0].flagged, c.server_flagged);
    }

    // A folder recreated since: refused, nothing changed.
    auto changed = key;
    // The folder itself is untouched; a key with another UIDVALIDITY looks just like one from
    // before the folder was recreated.
    changed.uidvalidity += 1;
    EXPECT_EQ(failure(kelo::test::page_answer(
                  commands::mail_set_flags(app_.app(), state_, signin_, changed, true, std::nullopt))),
              mail::kFolderChanged);
    // The last round left the message unread, so a change that slipped through would show here.
    EXPECT_TRUE(search("Marcas", "SEEN").empty());

    // No server: refused with the connection's text and no offline change;
    // without a flag there is no server step at all.
    server_down("conta-1");
    auto refused = flags(true, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("IMAP (entrada): ")) << refused.error();
    EXPECT_FALSE(cached_page("conta-1", "Marcas")[0].seen);
    EXPECT_TRUE(flags(std::nullopt, std::nullopt));
}

TEST_F(MailMessages, DeleteMovesIntoTrashThenRemovesForGood) {
    add_account("conta-1");
    fill("Apagar", {"descartada"});
    const auto key = key_of("conta-1", "Apagar", "descartada");
    // The key is a parameter because the message gets another one in the trash, where it is
    // deleted a second time.
    auto remove = [&](const mail::MessageKey& k) {
        return kelo::test::page_answer(commands::mail_delete_message(app_.app(), state_, signin_, k));
    };
    auto r = remove(key);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_TRUE(search("Apagar", "ALL").empty());
    EXPECT_TRUE(cached_page("conta-1", "Apagar").empty());
    const auto trashed = search("Trash", "SUBJECT descartada");
    ASSERT_EQ(trashed.size(), 1u);

    // The move gave the message a new UID in a folder with its own UIDVALIDITY, so the old key no
    // longer finds it. This listing also caches the trash, which gives the empty cache check below
    // something to prove.
    const auto in_trash = key_of("conta-1", "Trash", "descartada");
    ASSERT_TRUE(remove(in_trash));
    EXPECT_TRUE(search("Trash", "SUBJECT descartada").empty());
    EXPECT_TRUE(cached_page("conta-1", "Trash").empty());

    server_down("conta-1");
    EXPECT_TRUE(failure(remove(in_trash)).starts_with("IMAP (entrada): "));
}

TEST_F(MailMessages, EveryMessageCommandNeedsTheAccountAndItsCredential) {
    add_account("sem-senha", 0, false);
    const std::string unknown = "Conta de e-mail não encontrada.";
    const std::string no_secret = "A senha desta conta não está no chaveiro; edite a conta e informe a senha.";
    // The UID and UIDVALIDITY in the key are arbitrary: both refusals come before any server is
    // asked about the message.
    for (const auto& [id, text] : {std::pair{"outra", unknown}, std::pair{"sem-senha", no_secret}}) {
        const mail::MessageKey key{id, "INBOX", 1, 1};
        EXPECT_EQ(failure(page(id, "INBOX")), text);
        EXPECT_EQ(failure(view(key)), text);
        EXPECT_EQ(failure(kelo::test::page_answer(
                      commands::mail_set_flags(app_.app(), state_, signin_, key, true, std::nullopt))),
                  text);
        EXPECT_EQ(failure(kelo::test::page_answer(commands::mail_delete_message(app_.app(), state_, signin_, key))),
                  text);
    }
    // With no flag to change nothing is sent, so no secret is read: only
    // the cache step runs.
    const mail::MessageKey key{"sem-senha", "INBOX", 1, 1};
    EXPECT_EQ(*kelo::test::page_answer(
                  commands::mail_set_flags(app_.app(), state_, signin_, key, std::nullopt, std::nullopt)),
              Json(nullptr));
}

TEST_F(MailMessages, UnifiedInboxFillsInFailedAccountsFromTheCache) {
    auto unified = [&](std::uint32_t limit) {
        auto r = kelo::test::page_answer(commands::mail_list_unified(app_.app(), state_, signin_, limit));
        EXPECT_TRUE(r) << r.error();
        return r ? *r : Json();
    };
    // With no accounts all three fields are still there, as empty arrays and not null.
    EXPECT_EQ(unified(0).dump(), R"({"messages":[],"errors":[],"offline":[]})");
    EXPECT_EQ(*kelo::test::page_answer(commands::mail_search(app_.app(), state_, "reunião")), Json::array());

    // Both accounts read the one INBOX of the server.
    add_account("conta-a");
    add_account("conta-b");
    for (const char* s : {"primeira", "segunda"}) server_->drop_message(message(s));
    auto both = unified(0);
    // Two messages seen through two accounts make four rows. They are sorted here because all
    // carry the same Date, so their order is not what this check is about.
    auto all = subjects(both["messages"]);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"primeira", "primeira", "segunda", "segunda"}));
    EXPECT_EQ(both["messages"][0]["account_id"], "conta-a");
    // The limit counts rows of the merged list, not rows per account: with two accounts of two
    // messages each, 1 gives a single row.
    EXPECT_EQ(unified(1)["messages"].size(), 1u);

    server_down("conta-b");
    add_account("conta-c", dead_port());  // never listed
    add_account("conta-d", 0, false);     // no password: never connected
    auto partly = unified(0);
    // The rows of conta-b now come from the cache, yet the list is the same as before, order
    // included.
    EXPECT_EQ(partly["messages"], both["messages"]);
    std::vector<std::string> failed;
    for (const auto& e : partly["errors"]) failed.push_back(e["account_id"]);
    EXPECT_EQ(failed, (std::vector<std::string>{"conta-b", "conta-c", "conta-d"}));
    EXPECT_TRUE(partly["errors"][0]["message"].get<std::string>().starts_with("IMAP (entrada): "));
    EXPECT_EQ(partly["errors"][2]["message"],
              "A senha desta conta não está no chaveiro; edite a conta e informe a senha.");
    // An account is in this list only when the cache filled in for it. conta-b is both here and
    // among the errors; conta-c and conta-d have nothing cached and are only errors.
    EXPECT_EQ(partly["offline"], Json::array({"conta-b"}));

    // The search covers the cache of the configured accounts only.
    auto found = kelo::test::page_answer(commands::mail_search(app_.app(), state_, "araujo segunda"));
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(subjects(*found), (std::vector<std::string>{"segunda", "segunda"}));
    EXPECT_EQ(*kelo::test::page_answer(commands::mail_search(app_.app(), state_, "   ")), Json::array());
}

}  // namespace
