/*
 * Tests how the check of one INBOX compares a stored mark with the server's UIDVALIDITY and
 * UIDNEXT, which messages it then reports and which mark it hands back. An Inbox value is turned
 * into a scripted IMAP server; check() logs in to it, runs one check and returns the outcome
 * together with the lines the server received. The tests can so judge the commands sent as well as
 * the result. The last test runs the same check twice in one session against a real Dovecot, with
 * messages dropped in between.
 */
#include "mail/mailbox/new_mail.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "fakes/dovecot_server.h"
#include "fakes/hostile_mail.h"
#include "imap_script.h"
#include "mail/connections/imap_connect.h"

namespace kelo::mail {
namespace {

using test::ImapScriptConnection;
using test::ScriptCommand;

// An INBOX as the script server shows it.
struct Inbox {
    // The tests fill this struct by position: {7, 503, {}, {500, 502}, {502}} is UIDVALIDITY 7,
    // UIDNEXT 503, nothing for STATUS, two found UIDs and one of them seen. Reordering the fields
    // would change the cases silently wherever the types still fit.
    std::uint32_t uidvalidity = 7;
    std::optional<std::uint32_t> uidnext = 500;   // in the EXAMINE answer
    std::optional<std::uint32_t> status_uidnext;  // in a STATUS answer
    std::vector<std::uint32_t> search;            // the SEARCH answer
    // A UID may stand both here and in search: that plays a message read between the SEARCH and
    // the FETCH.
    std::set<std::uint32_t> seen;                 // fetched with \Seen
};

// Subject and Message-ID are made from the UID, so UID 502 comes back as "Nova 502" and <502@x>.
// The items are the ones the check asks for in its FETCH.
std::string inbox_fetch_line(std::uint32_t seq, std::uint32_t uid, bool seen) {
    return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) + " FLAGS (" + (seen ? "\\Seen" : "") +
           ") INTERNALDATE \"01-Dec-2026 10:00:00 -0300\" ENVELOPE (\"Tue, 1 Dec 2026 10:00:00 -0300\" \"Nova " +
           std::to_string(uid) + "\" ((\"Ana\" NIL \"ana\" \"x.com\")) NIL NIL NIL NIL NIL NIL \"<" +
           std::to_string(uid) + "@x>\") BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 10 1))\r\n";
}

// The outer lambda holds its own copy of the Inbox, so the script does not depend on how long the
// caller's object lives.
test::ImapScript inbox_script(const Inbox& inbox) {
    return [inbox](ImapScriptConnection& c) {
        test::serve_logged_in(c, [&](ImapScriptConnection& conn, const ScriptCommand& cmd) {
            if (cmd.verb == "EXAMINE") {
                conn.send("* 3 EXISTS\r\n* OK [UIDVALIDITY " + std::to_string(inbox.uidvalidity) + "] v\r\n");
                // Without a uidnext this line is left out while EXAMINE still succeeds, which
                // makes the check ask by STATUS.
                if (inbox.uidnext) conn.send("* OK [UIDNEXT " + std::to_string(*inbox.uidnext) + "] n\r\n");
                conn.send(cmd.tag + " OK [READ-ONLY] pronto\r\n");
            } else if (cmd.verb == "STATUS") {
                // STATUS answers OK even with no UIDNEXT to give, so a test can tell a missing
                // value from a refused command.
                std::string items = "UIDVALIDITY " + std::to_string(inbox.uidvalidity);
                if (inbox.status_uidnext) items += " UIDNEXT " + std::to_string(*inbox.status_uidnext);
                conn.send("* STATUS INBOX (" + items + ")\r\n" + cmd.tag + " OK\r\n");
            } else if (cmd.verb == "UID" && cmd.line.find(" SEARCH ") != std::string::npos) {
                // The list goes out as it stands, not filtered by the range asked for. That lets
                // the "two new" case return 480 and 900 for a search of 500:502 and prove that the
                // client drops them.
                std::string line = "* SEARCH";
                for (auto u : inbox.search) line += " " + std::to_string(u);
                conn.send(line + "\r\n" + cmd.tag + " OK\r\n");
            } else if (cmd.verb == "UID" && cmd.line.find(" FETCH ") != std::string::npos) {
                // "T UID FETCH 502,500 (...)": answer each asked uid.
                auto set = cmd.line.substr(cmd.line.find("FETCH ") + 6);
                // Cuts at the first space: "502,500 (UID ..." leaves "502,500". Just comma lists
                // are understood; of a range such as 500:502 stoul would read the 500 alone.
                set = set.substr(0, set.find(' '));
                std::uint32_t seq = 1;
                for (std::size_t at = 0; at < set.size();) {
                    // After the last comma, find gives npos; the length npos - at is then far too
                    // long and substr stops at the end of the set.
                    auto comma = set.find(',', at);
                    auto uid = static_cast<std::uint32_t>(std::stoul(set.substr(at, comma - at)));
                    conn.send(inbox_fetch_line(seq++, uid, inbox.seen.contains(uid)));
                    at = comma == std::string::npos ? set.size() : comma + 1;
                }
                conn.send(cmd.tag + " OK\r\n");
            } else {
                // A SELECT that reaches this handler ends here too, so the check can get on with
                // EXAMINE alone.
                conn.send(cmd.tag + " BAD\r\n");
            }
            return true;
        });
    };
}

struct Run {
    std::expected<InboxNews, MailError> news;
    // Stays empty when the login failed, as check() then returns before it reads the server's
    // lines.
    std::vector<std::string> lines;
};

// Starts a server and a session for one check, so cases share no state but the mark handed in. A
// failed login is returned in news like an error of the check itself.
Run check(const Inbox& inbox, std::optional<Mark> stored) {
    test::ImapScriptServer server(inbox_script(inbox));
    model::MailAccount a;
    a.id = "conta-1";
    a.username = "ana";
    a.imap = {"127.0.0.1", static_cast<std::uint16_t>(server.port()), model::MailSecurity::plain};
    auto session = connect_imap(a, PasswordLogin{"x"});
    if (!session) return {std::unexpected(session.error()), {}};
    auto news = check_inbox_news(**session, a.id, stored, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    // Ends the session before the lines are copied, so the client can send nothing more after the
    // copy.
    session->reset();
    return {std::move(news), server.lines()};
}

bool sent(const Run& r, std::string_view piece) {
    return std::ranges::any_of(r.lines, [&](const std::string& l) { return l.find(piece) != std::string::npos; });
}

// Keeps the order of the report, because the tests also expect the highest UID first.
std::vector<std::uint32_t> uids(const InboxNews& n) {
    std::vector<std::uint32_t> out;
    for (const auto& m : n.messages) out.push_back(m.uid);
    return out;
}

// A search is due when UIDVALIDITY is the stored one and UIDNEXT has grown. With no stored mark,
// another UIDVALIDITY or a lower UIDNEXT, old and new UIDs cannot be compared: the new position is
// recorded and nothing is reported.
TEST(NewMail, WatermarkRules) {
    struct Case {
        const char* name;
        Inbox inbox;
        std::optional<Mark> stored;
        std::vector<std::uint32_t> reported;
        // Empty when the stored mark still holds and there is nothing to save.
        std::optional<Mark> mark;
        bool searched;
    } cases[] = {
        {"first check", {7, 500}, std::nullopt, {}, Mark{7, 500}, false},
        {"nothing new", {7, 500}, Mark{7, 500}, {}, std::nullopt, false},
        {"two new", {7, 503, {}, {500, 502, 480, 900}}, Mark{7, 500}, {502, 500}, Mark{7, 503}, true},
        {"none unseen", {7, 503}, Mark{7, 500}, {}, Mark{7, 503}, true},
        {"new uidvalidity", {8, 20}, Mark{7, 500}, {}, Mark{8, 20}, false},
        {"uidnext went down", {7, 450}, Mark{7, 500}, {}, Mark{7, 450}, false},
        {"read meanwhile", {7, 503, {}, {500, 502}, {502}}, Mark{7, 500}, {500}, Mark{7, 503}, true},
        {"uidnext from STATUS", {7, std::nullopt, 505, {504}}, Mark{7, 500}, {504}, Mark{7, 505}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = check(c.inbox, c.stored);
        ASSERT_TRUE(r.news) << r.news.error().message;
        EXPECT_EQ(uids(*r.news), c.reported);
        EXPECT_EQ(r.news->mark, c.mark);
        // Checks both ways: a case with no new UIDs must also cost no SEARCH.
        EXPECT_EQ(sent(r, "SEARCH"), c.searched);
        EXPECT_FALSE(sent(r, "SELECT")) << "read-only";
    }
    auto two = check({7, 503, {}, {500, 502}}, Mark{7, 500});
    // The range runs from the stored UIDNEXT to the new one minus one: 500 to 503 - 1 = 502. An
    // open end, 500:*, would match the highest message even when its UID is below 500.
    EXPECT_TRUE(sent(two, "UID SEARCH UID 500:502 UNSEEN"));
    EXPECT_TRUE(sent(two, "UID FETCH 502,500 (UID FLAGS ENVELOPE INTERNALDATE BODYSTRUCTURE)"));
}

TEST(NewMail, AtMostFiftyAndAMissingUidnext) {
    Inbox many{7, 600};
    // Eighty UIDs, 500 to 579, all within the searched range 500:599.
    for (std::uint32_t u = 500; u < 580; ++u) many.search.push_back(u);
    auto r = check(many, Mark{7, 500});
    ASSERT_TRUE(r.news);
    ASSERT_EQ(r.news->messages.size(), 50u);
    EXPECT_EQ(r.news->messages.front().uid, 579u);
    EXPECT_EQ(r.news->messages.back().uid, 530u);
    // The mark moves past the whole range although 30 messages, 500 to 529, were left out; a later
    // check starts at 600 and does not come back to them.
    EXPECT_EQ(r.news->mark, (Mark{7, 600}));

    // Neither EXAMINE nor STATUS gives a UIDNEXT, so there is nothing to compare with the mark and
    // the check fails instead of reporting an empty INBOX.
    auto none = check({7, std::nullopt, std::nullopt}, Mark{7, 500});
    ASSERT_FALSE(none.news);
    EXPECT_EQ(none.news.error().message, "IMAP (entrada): o servidor não informou o UIDNEXT da Caixa de Entrada.");
}

// New messages that the client cannot read whole are announced with what
// could be read, beside the ordinary ones.
TEST(NewMail, MessagesTooBigToReadWholeAreAnnounced) {
    test::DovecotServer server;
    model::MailAccount a;
    a.id = "conta-1";
    a.username = test::DovecotServer::kUser;
    a.imap = {"127.0.0.1", static_cast<std::uint16_t>(server.imap_port()), model::MailSecurity::plain};
    auto session = connect_imap(a, PasswordLogin{test::DovecotServer::kPassword});
    ASSERT_TRUE(session) << session.error().message;
    // A lambda, so that every call gets 60 seconds from its own start.
    const auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(60); };
    // Has to run before the messages are dropped: a first check reports nothing and would put them
    // below the mark.
    auto first = check_inbox_news(**session, a.id, std::nullopt, deadline());
    ASSERT_TRUE(first) << first.error().message;
    // With an empty mark the second check would count as a first one and report nothing.
    ASSERT_TRUE(first->mark);

    server.drop_message(test::hostile_message("antes", "", "oi\r\n"));
    server.drop_message(test::many_copies_message("copias", 40000));
    server.drop_message(test::many_attachments_message("anexos", 10000));
    server.drop_message(test::deeply_nested_message("aninhada", 70));
    auto news = check_inbox_news(**session, a.id, first->mark, deadline());
    ASSERT_TRUE(news) << news.error().message;
    std::vector<std::string> subjects;
    for (const auto& m : news->messages) subjects.push_back(m.subject);
    // Reverse order of arrival, as the highest UID comes first. The three oversized messages must
    // neither be missing nor keep out the ordinary one.
    EXPECT_EQ(subjects, (std::vector<std::string>{"aninhada", "anexos", "copias", "antes"}));
    // An answer left half read would be taken for the reply to this NOOP.
    EXPECT_TRUE((*session)->noop(deadline())) << "the session is still in step";
}

}  // namespace
}  // namespace kelo::mail
