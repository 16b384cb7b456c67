// Summaries from FETCH answers as a server sends them (parsed by the IMAP
// parser), the attachment flag from body structures, and pages of a real
// Dovecot folder counted from the newest message; the merge of several
// accounts' lists.
#include <gtest/gtest.h>

#include <set>

#include "cache_fixture.h"
#include "fakes/dovecot_server.h"
#include "fakes/hostile_mail.h"
#include "fakes/imap_script_server.h"
#include "fakes/scoped_env.h"
#include "imap_script.h"
#include "mail/cache/cache_messages.h"
#include "mail/cache/cache_summaries.h"
#include "mail/connections/imap_connect.h"
#include "mail/messages/summaries.h"
#include "mail/messages/summary_merge.h"
#include "net/imap/parser.h"

using namespace kelo::mail;
using kelo::net::imap::FetchItem;

namespace {

// Parses one complete untagged FETCH answer. A parse failure is recorded without ending the test,
// and an empty item is returned so that the caller can go on. Any other kind of response makes
// std::get throw.
FetchItem fetch_of(const std::string& text) {
    auto r = kelo::net::imap::parse_response(text);
    EXPECT_TRUE(r) << text << (r ? "" : r.error().message);
    if (!r) return {};
    return *std::get<kelo::net::imap::Untagged>(*r).fetch;
}

// Fills the ten envelope fields in their fixed order: date, subject, from, sender, reply-to, to,
// cc, bcc, in-reply-to, message id. The arguments are raw IMAP syntax, so callers add the quotes,
// the address lists or NIL themselves. The envelope date is NIL, so a date in a summary comes from
// INTERNALDATE.
std::string env(const std::string& subject, const std::string& from, const std::string& sender,
                const std::string& message_id) {
    return "ENVELOPE (NIL " + subject + " " + from + " " + sender + " NIL NIL NIL NIL NIL " + message_id + ")";
}

TEST(MailSummaries, FromFetchAnswers) {
    struct Case {
        const char* name;
        std::string items;
        std::function<void(const kelo::model::MailSummary&)> check;
    };
    // Each entry pairs raw FETCH items with checks on the summary made from them. The loop below
    // adds the sequence number, the parentheses and the line end.
    const Case cases[] = {
        {"flags, date in UTC, sender and id",
         "UID 7 FLAGS (\\Seen \\Answered) INTERNALDATE \" 5-Mar-2024 14:07:09 -0300\" " +
             env("\"=?UTF-8?Q?Relat=C3=B3rio?=\"", "((\"=?ISO-8859-1?Q?Jos=E9?=\" NIL \"jose\" \"x.com\"))", "NIL",
                 "\"  abc@x \""),
         [](const auto& s) {
             EXPECT_TRUE(s.seen && s.answered && !s.flagged);
             // 14:07:09 at offset -0300 is three hours behind UTC, which gives 17:07:09Z.
             EXPECT_EQ(s.date, "2024-03-05T17:07:09Z");
             EXPECT_EQ(s.subject, "Relatório");
             EXPECT_EQ(s.from.name, "José");
             EXPECT_EQ(s.from.email, "jose@x.com");
             // The id came as "  abc@x " without brackets: the spaces are trimmed and one pair of
             // brackets is added. The next case shows the reverse, where a doubled pair is cut to
             // one.
             EXPECT_EQ(s.message_id, "<abc@x>");
         }},
        {"From NIL takes Sender; double brackets",
         "UID 8 INTERNALDATE \"31-Dec-2023 23:30:00 +0000\" " +
             env("NIL", "NIL", "((NIL NIL \"bob\" \"y.org\"))", "\"<<id@y>>\""),
         [](const auto& s) {
             // A From of NIL falls back to Sender. The case after this one has an empty list
             // instead, and there Sender is not used.
             EXPECT_EQ(s.from.email, "bob@y.org");
             EXPECT_EQ(s.subject, "");
             EXPECT_EQ(s.message_id, "<id@y>");
             EXPECT_EQ(s.date, "2023-12-31T23:30:00Z");
         }},
        {"empty From list leaves the sender unknown; host-less address",
         "UID 9 " + env("{29}\r\n=?UTF-8?Q?a?=\r\n =?UTF-8?Q?b?=", "()", "((NIL NIL \"x\" \"y\"))", "\"<>\""),
         [](const auto& s) {
             // The subject is a 29-byte literal of two encoded words folded over a line: 13 bytes,
             // CRLF, a space, 13 bytes. White space between adjacent encoded words is not part of
             // the text, so the result is "ab" and not "a b".
             EXPECT_EQ(s.subject, "ab");
             EXPECT_EQ(s.from.email, "");
             EXPECT_EQ(s.message_id, "");
             // Without INTERNALDATE the date stays empty; the summary is still made.
             EXPECT_EQ(s.date, "");
         }},
        {"group marker has no host",
         "UID 10 " + env("\"  plain  \"", "((NIL NIL \"undisclosed-recipients\" NIL))", "NIL", "NIL"),
         [](const auto& s) {
             // IMAP marks the start of an address group by a NIL host, so the mailbox part stands
             // alone, without an "@".
             EXPECT_EQ(s.from.email, "undisclosed-recipients");
             EXPECT_EQ(s.subject, "plain");
         }},
        {"invalid UTF-8 shows as replacement", "UID 11 " + env("\"caf\xe9\"", "NIL", "NIL", "NIL"),
         [](const auto& s) { EXPECT_EQ(s.subject, "caf\xef\xbf\xbd"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Account, folder and UIDVALIDITY are not in the FETCH answer, so the caller passes them
        // in, and the last two are checked on the way out.
        auto s = summary_from_fetch(fetch_of("* 1 FETCH (" + c.items + ")\r\n"), "conta", "Pasta", 42);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->uidvalidity, 42u);
        EXPECT_EQ(s->folder, "Pasta");
        c.check(*s);
    }
    // An answer without a UID gives no summary, since nothing would identify the message.
    EXPECT_FALSE(summary_from_fetch(fetch_of("* 1 FETCH (FLAGS ())\r\n"), "c", "f", 1));
    // The normalizing function leaves "<>" as it is, while the summary made from that id above has
    // an empty message_id. A change to one must not be assumed to cover the other.
    EXPECT_EQ(normalize_message_id("<>"), "<>");
}

TEST(MailSummaries, AttachmentFlagFromBodyStructure) {
    // The cases fix the rules. An "attachment" disposition counts even on plain text without a
    // file name, and so does an enclosed message. An image counts unless it has a content id. A
    // PDF marked inline does not count, nor does plain text that merely has a file name parameter.
    // In a multipart, one counting part is enough.
    const std::pair<std::string, bool> cases[] = {
        {"(\"text\" \"plain\" NIL NIL NIL \"7bit\" 10 1 NIL (\"attachment\" NIL) NIL)", true},
        {"(\"image\" \"png\" (\"name\" \"a.png\") \"<cid@x>\" NIL \"base64\" 10 NIL NIL NIL)", false},
        {"(\"image\" \"png\" (\"name\" \"a.png\") NIL NIL \"base64\" 10 NIL NIL NIL)", true},
        {"(\"text\" \"plain\" (\"filename\" \"a.txt\") NIL NIL \"7bit\" 10 1)", false},
        {"(\"application\" \"pdf\" NIL NIL NIL \"base64\" 10 NIL (\"inline\" (\"filename\" \"a.pdf\")) NIL)", false},
        {"(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 9 (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) "
         "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1) 2)",
         true},
        {"((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)(\"text\" \"html\" NIL NIL NIL \"7bit\" 1 1) \"alternative\")",
         false},
        {"((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)(\"application\" \"zip\" (\"name\" \"a.zip\") NIL NIL "
         "\"base64\" 5 NIL) \"mixed\")",
         true},
    };
    for (const auto& [bs, expected] : cases) {
        auto item = fetch_of("* 1 FETCH (BODYSTRUCTURE " + bs + ")\r\n");
        // Has to end the test on failure, because the body is dereferenced on the next line.
        ASSERT_TRUE(item.body) << bs;
        EXPECT_EQ(body_has_attachment(*item.body), expected) << bs;
    }
}

TEST(MailSummaries, PagesOfAFolderNewestFirst) {
    kelo::test::DovecotServer server;
    // Dropped in the order m1 to m5, so m5 is the newest and has to come first in the pages below.
    for (int i = 1; i <= 5; ++i) server.drop_message("Subject: m" + std::to_string(i) + "\r\nFrom: a@b.c\r\n\r\nx\r\n");
    kelo::model::MailAccount a;
    a.id = "c";
    a.username = kelo::test::DovecotServer::kUser;
    a.imap = {"127.0.0.1", static_cast<std::uint16_t>(server.imap_port()), kelo::model::MailSecurity::plain};
    auto s = connect_imap(a, PasswordLogin{kelo::test::DovecotServer::kPassword});
    ASSERT_TRUE(s) << s.error().message;
    // One deadline is shared by all the page requests of this test, not renewed for each.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Offset, limit and expected subjects, counted from the newest of five. Offset 3 skips m5, m4
    // and m3, so a limit of 50 leaves m2 and m1. Offset 5 is past the end, and that page, like one
    // with limit 0, is empty and not an error.
    const std::tuple<std::uint32_t, std::uint32_t, std::vector<std::string>> cases[] = {
        {0, 2, {"m5", "m4"}}, {3, 50, {"m2", "m1"}}, {4, 1, {"m1"}}, {5, 10, {}}, {0, 0, {}},
    };
    for (const auto& [offset, limit, subjects] : cases) {
        auto page = fetch_summary_page(**s, "c", "INBOX", offset, limit, deadline);
        ASSERT_TRUE(page) << page.error().message;
        // The total is the size of the folder, so it is 5 even for the empty pages.
        EXPECT_EQ(page->total, 5u);
        EXPECT_EQ(page->offset, offset);
        std::vector<std::string> got;
        for (const auto& m : page->messages) got.push_back(m.subject);
        EXPECT_EQ(got, subjects) << offset << " " << limit;
        for (const auto& m : page->messages) EXPECT_NE(m.uidvalidity, 0u);
    }
    auto missing = fetch_summary_page(**s, "c", "Não existe", 0, 10, deadline);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("IMAP (entrada): o servidor recusou ("));
    // A line break in a folder name would end the command line early; this must surface as a
    // Protocol error.
    auto refused = fetch_summary_page(**s, "c", "a\r\nb", 0, 10, deadline);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, MailErrorKind::Protocol);
}

// The first `limit` messages of a scripted server's INBOX, on a session of
// its own.
std::expected<kelo::model::MailPage, MailError> scripted_page(const kelo::test::ImapScriptServer& server,
                                                              std::uint32_t limit) {
    kelo::model::MailAccount a;
    a.imap = {"localhost", static_cast<std::uint16_t>(server.port()), kelo::model::MailSecurity::plain};
    // The password is arbitrary, since the scripted servers accept the login without comparing it.
    auto s = connect_imap(a, PasswordLogin{"x"});
    if (!s) return std::unexpected(s.error());
    return fetch_summary_page(**s, "c", "INBOX", 0, limit, std::chrono::steady_clock::now() + std::chrono::seconds(20));
}

TEST(MailSummaries, ServerWithoutUidValidity) {
    kelo::test::ImapScriptServer server([](auto& c) {
        c.send("* OK hi\r\n");
        // Three commands are answered: the login takes the last branch, then come EXAMINE and
        // FETCH. The EXAMINE answer has no UIDVALIDITY, which is the point of the test.
        for (int i = 0; i < 3; ++i) {
            auto l = c.read_line();
            if (!l) return;
            // The tag is what stands before the first space; the client matches the final answer
            // to its command by it.
            auto tag = l->substr(0, l->find(' '));
            if (l->find("EXAMINE") != std::string::npos)
                c.send("* 2 EXISTS\r\n" + tag + " OK [READ-ONLY] done\r\n");
            else if (l->find("FETCH 1:2") != std::string::npos)
                c.send("* 1 FETCH (UID 3 FLAGS ())\r\n* 2 FETCH (FLAGS ())\r\n" + tag + " OK done\r\n");
            else
                c.send(tag + " OK in\r\n");
        }
    });
    auto page = scripted_page(server, 50);
    ASSERT_TRUE(page) << page.error().message;
    ASSERT_EQ(page->messages.size(), 1u);  // the answer without a UID is left out
    // Zero stands for a UIDVALIDITY the server did not give. The total still counts both messages,
    // as it follows EXISTS and not the rows that could be built.
    EXPECT_EQ(page->messages[0].uidvalidity, 0u);
    EXPECT_EQ(page->total, 2u);
}

// A folder of ten messages (UID = sequence number). While the page 9:10 is
// fetched, the server also tells of a flag change of message 3 (with its
// UID, as RFC 3501 allows) and sends message 10's flags a second time.
void ten_messages_and_a_stray_answer(kelo::test::ImapScriptConnection& c) {
    kelo::test::serve_logged_in(c, [](kelo::test::ImapScriptConnection& conn, const kelo::test::ScriptCommand& cmd) {
        // Message n gets minute 10 + n, so message 9 has 14:19:09 -0300, that is 17:19:09Z, the
        // same date the test below puts in the cache for UID 9.
        auto answer = [](int n, const std::string& flags) {
            return "* " + std::to_string(n) + " FETCH (UID " + std::to_string(n) + " FLAGS (" + flags +
                   ") INTERNALDATE \"05-Mar-2024 14:" + std::to_string(10 + n) + ":09 -0300\" " +
                   env("\"m" + std::to_string(n) + "\"", "((NIL NIL \"a\" \"b.c\"))", "NIL",
                       "\"<" + std::to_string(n) + "@b.c>\"") +
                   ")\r\n";
        };
        if (cmd.verb == "EXAMINE") {
            conn.send("* 10 EXISTS\r\n* OK [UIDVALIDITY 5] ok\r\n" + cmd.tag + " OK [READ-ONLY] ok\r\n");
        } else if (cmd.line == cmd.tag + " FETCH 9:10 " + std::string(kSummaryItems)) {
            // The stray answer for message 3 comes first and the repeated one for message 10 last,
            // before the tagged OK, so both arrive as part of this FETCH. The repeated one carries
            // flags and UID but no envelope.
            conn.send("* 3 FETCH (UID 3 FLAGS (\\Seen))\r\n" + answer(9, "") + answer(10, "") +
                      "* 10 FETCH (FLAGS (\\Seen \\Flagged) UID 10)\r\n" + cmd.tag + " OK ok\r\n");
        } else {
            conn.send(cmd.tag + " BAD\r\n");
        }
        return true;
    });
}

class StrayFetchAnswer : public kelo::test::CacheTest {};

TEST_F(StrayFetchAnswer, IsLeftOutOfThePageAndTheCacheKeepsTheMessagesBetween) {
    auto cache = open();
    ASSERT_TRUE(cache);
    std::vector<kelo::model::MailSummary> cached;
    for (std::uint32_t uid = 1; uid <= 10; ++uid)
        cached.push_back(kelo::test::summary("c", "INBOX", 5, uid, "2024-03-05T17:" + std::to_string(10 + uid) + ":09Z",
                                             "m" + std::to_string(uid)));
    ASSERT_TRUE(cache_replace_folder_page(*cache, "c", "INBOX", cached));
    // Index 5 is UID 6, which lies between the stray message 3 and the page 9:10. If message 3
    // counted as listed, messages 4 to 8 could pass for deleted, and this stored text would go
    // with them.
    ASSERT_TRUE(cache_put_message(*cache, kelo::test::message(cached[5], "corpo guardado")));

    kelo::test::ImapScriptServer server(ten_messages_and_a_stray_answer);
    // A limit of 2 in a folder of ten asks for the range 9:10, the one FETCH range the script
    // answers; another range gets BAD.
    auto page = scripted_page(server, 2);
    ASSERT_TRUE(page) << page.error().message;
    std::vector<std::tuple<std::uint32_t, std::string, bool, bool>> rows;
    for (const auto& m : page->messages) rows.emplace_back(m.uid, m.subject, m.seen, m.flagged);
    // Message 10 once, with the flags sent last; nothing of message 3.
    EXPECT_EQ(rows, (decltype(rows){{10, "m10", true, true}, {9, "m9", false, false}}));
    EXPECT_EQ(page->total, 10u);

    // The span tells the cache which stretch of the folder the page speaks for, so that messages
    // outside it are not taken as gone just because the page does not list them.
    ASSERT_TRUE(cache_replace_folder_page(*cache, "c", "INBOX", page->messages, listed_span(*page)));
    auto kept = cache_page_summaries(*cache, "c", "INBOX", 0, 50);
    ASSERT_TRUE(kept && *kept);
    std::vector<std::uint32_t> uids;
    for (const auto& m : (*kept)->messages) uids.push_back(m.uid);
    // All ten are still there, though the page held two.
    EXPECT_EQ(uids, (std::vector<std::uint32_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    auto stored = cache_get_message(*cache, MessageKey::of(cached[5]));
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->text, "corpo guardado");
}

// A real Dovecot folder with messages whose summaries go past what the
// client reads whole (nested deep, thousands of parts or addresses, a line
// past its limit), between ordinary ones: each is one row of what could be
// read, its attachments found wherever they stand, and the page goes on.
TEST(MailSummaries, UnreadableSummariesAreRowsOfWhatIsKnown) {
    struct Case {
        std::string raw;
        std::string subject;  // the row's
        bool attachments;
    };
    // The order is the order of delivery. The ordinary messages at both ends show that the
    // oversized ones between them spoil neither the rows before nor those after.
    const Case cases[] = {
        {kelo::test::hostile_message("antes", "", "oi\r\n"), "antes", false},
        {kelo::test::deeply_nested_message("aninhada", 70), "aninhada", false},
        {kelo::test::deeply_nested_message("anexo no fundo", 70, true), "anexo no fundo", true},
        {kelo::test::many_attachments_message("anexos", 10000), "anexos", true},
        {kelo::test::many_copies_message("copias", 40000), "copias", false},
        {kelo::test::hostile_message("depois", "", "oi\r\n"), "depois", false},
    };
    kelo::test::DovecotServer server;
    for (const auto& c : cases) server.drop_message(c.raw);
    kelo::model::MailAccount a;
    a.username = kelo::test::DovecotServer::kUser;
    a.imap = {"127.0.0.1", static_cast<std::uint16_t>(server.imap_port()), kelo::model::MailSecurity::plain};
    auto s = connect_imap(a, PasswordLogin{kelo::test::DovecotServer::kPassword});
    ASSERT_TRUE(s) << s.error().message;
    auto page =
        fetch_summary_page(**s, "c", "INBOX", 0, 50, std::chrono::steady_clock::now() + std::chrono::seconds(60));
    ASSERT_TRUE(page) << page.error().message;
    ASSERT_EQ(page->messages.size(), std::size(cases));
    EXPECT_EQ(page->total, std::size(cases));
    std::set<std::uint32_t> uids;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The page runs from newest to oldest and the table the other way: row 0 is matched with
        // the last case, "depois".
        const auto& want = cases[std::size(cases) - 1 - i];  // newest first
        const auto& got = page->messages[i];
        SCOPED_TRACE(want.subject);
        EXPECT_EQ(got.subject, want.subject);
        EXPECT_EQ(got.has_attachments, want.attachments);
        EXPECT_FALSE(got.seen);
        // A full UTC date such as 2024-03-05T17:07:09Z has 20 characters, so a row whose date was
        // lost would fail here.
        EXPECT_EQ(got.date.size(), 20u) << got.date;
        EXPECT_EQ(got.from.email, "bia@exemplo.com.br");
        uids.insert(got.uid);
    }
    // A set drops duplicates, so a full count proves that no message filled two rows.
    EXPECT_EQ(uids.size(), std::size(cases));
    // The session is still in step.
    EXPECT_TRUE((*s)->noop(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
}

// A folder of two messages; the FETCH answer of message 2 goes past the
// client's line limit before its date, and the server answers the second
// FETCH for that row as `again` says.
struct LostDateCase {
    const char* name;
    std::string again;  // the answer to "FETCH 2 (UID FLAGS INTERNALDATE)", "" to close the connection
    bool page;          // whether the page is listed
    std::string date;   // message 2's row
};

TEST(MailSummaries, RowsThatLostTheirDateAskOnceMore) {
    // "{}" stands for the command's tag, which is not known until the client sends it. A refusal
    // still lists the page, with an empty date for that row; a lost connection fails the whole
    // page.
    const LostDateCase cases[] = {
        {"answered", "* 2 FETCH (UID 12 FLAGS () INTERNALDATE \"05-Mar-2024 14:07:09 -0300\")\r\n{} OK ok\r\n", true,
         "2024-03-05T17:07:09Z"},
        {"refused", "{} NO nada\r\n", true, ""},
        {"connection lost", "", false, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        kelo::test::ImapScriptServer server([&](kelo::test::ImapScriptConnection& c) {
            kelo::test::serve_logged_in(c, [&](kelo::test::ImapScriptConnection& conn,
                                               const kelo::test::ScriptCommand& cmd) {
                if (cmd.verb == "EXAMINE") {
                    conn.send("* 2 EXISTS\r\n* OK [UIDVALIDITY 5] ok\r\n" + cmd.tag + " OK [READ-ONLY] ok\r\n");
                } else if (cmd.line == cmd.tag + " FETCH 1:2 " + std::string(kSummaryItems)) {
                    // The 1,100,000 filler bytes stand in the To field. UID, flags, subject and
                    // From come before them and can be kept, while INTERNALDATE comes after them
                    // and is lost.
                    conn.send(
                        "* 1 FETCH (UID 11 FLAGS (\\Seen) INTERNALDATE \"05-Mar-2024 14:07:09 -0300\")\r\n"
                        "* 2 FETCH (UID 12 FLAGS () ENVELOPE (NIL \"longa\" ((NIL NIL \"a\" \"b.c\")) "
                        "NIL NIL (" +
                        std::string(1100000, 'x') +
                        ") NIL NIL NIL NIL) INTERNALDATE \"05-Mar-2024 14:07:09 -0300\")\r\n" + cmd.tag + " OK ok\r\n");
                } else if (cmd.line == cmd.tag + " FETCH 2 " + std::string(kRowItems)) {
                    // Returning false ends the session, where the other paths return true to wait
                    // for the next command.
                    if (k.again.empty()) return false;
                    auto answer = k.again;
                    // Replaces the first "{}" only, so an answer can hold the tag once.
                    answer.replace(answer.find("{}"), 2, cmd.tag);
                    conn.send(answer);
                } else {
                    conn.send(cmd.tag + " BAD\r\n");
                }
                return true;
            });
        });
        auto page = scripted_page(server, 50);
        ASSERT_EQ(page.has_value(), k.page) << (page ? "" : page.error().message);
        if (!page) {
            EXPECT_TRUE(page.error().message.starts_with("IMAP (entrada): a conexão caiu")) << page.error().message;
            continue;
        }
        std::vector<std::tuple<std::uint32_t, std::string, std::string>> rows;
        for (const auto& m : page->messages) rows.emplace_back(m.uid, m.subject, m.date);
        // Message 2 keeps the subject read before the cut and takes its date from the second
        // FETCH, if there was one. Message 1 was sent without an envelope, hence its empty
        // subject.
        EXPECT_EQ(rows, (decltype(rows){{12, "longa", k.date}, {11, "", "2024-03-05T17:07:09Z"}}));
    }
}

TEST(SummaryMerge, NewestFirstThenAccountThenUid) {
    auto s = [](std::string account, std::uint32_t uid, std::string date) {
        kelo::model::MailSummary m;
        m.account_id = std::move(account);
        m.uid = uid;
        m.date = std::move(date);
        return m;
    };
    // UIDs 1 and 3 of "b" name the same instant, as 14:07:09-03:00 is 17:07:09Z, so comparing the
    // date strings would order them wrongly. UID 7 of "a" has a fraction of a second, and "ontem"
    // cannot be read as a date.
    std::vector<std::vector<kelo::model::MailSummary>> lists = {
        {s("b", 1, "2024-03-05T17:07:09Z"), s("b", 2, ""), s("b", 3, "2024-03-05T14:07:09-03:00")},
        {s("a", 7, "2024-03-05T17:07:09.5+00:00"), s("a", 8, "2024-03-06T00:00:00Z"), s("a", 9, "ontem")},
    };
    auto merged = merge_mail_summaries(lists, 100);
    std::vector<std::pair<std::string, std::uint32_t>> order;
    for (const auto& m : merged) order.emplace_back(m.account_id, m.uid);
    // Account "a" comes before "b", and with date and account equal the higher UID wins, so 3
    // precedes 1. Entries with an empty or unreadable date go last, by account.
    EXPECT_EQ(order, (std::vector<std::pair<std::string, std::uint32_t>>{
                         {"a", 8}, {"a", 7}, {"b", 3}, {"b", 1}, {"a", 9}, {"b", 2}}));
    EXPECT_EQ(merge_mail_summaries(lists, 2).size(), 2u);

    // Summaries equal in date, account and UID keep the order of the joined
    // lists, also when the limit cuts among them.
    std::vector<std::vector<kelo::model::MailSummary>> same(2);
    for (int i = 0; i < 6; ++i) {
        auto m = s("c", 4, "2024-03-05T17:07:09Z");
        m.subject = std::to_string(i);
        // i / 3 puts subjects 0 to 2 in the first list and 3 to 5 in the second.
        same[static_cast<std::size_t>(i / 3)].push_back(std::move(m));
    }
    std::vector<std::string> subjects;
    // The limit of 4 falls inside the second list. A selection that does not keep the order of
    // equal entries could return other subjects here, or the same ones in another order.
    for (const auto& m : merge_mail_summaries(same, 4)) subjects.push_back(m.subject);
    EXPECT_EQ(subjects, (std::vector<std::string>{"0", "1", "2", "3"}));
}

}  // namespace
