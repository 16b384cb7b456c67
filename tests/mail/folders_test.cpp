// Folder records from LIST answers: decoded paths, display names, roles (a
// special-use attribute before the name), selectability and the order; the
// mailbox names sent back for folder paths, also for names that are not
// valid modified UTF-7, against a scripted server.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "imap_script.h"
#include "mail/connections/imap_connect.h"
#include "mail/mailbox/folders.h"
#include "mail/messages/summaries.h"

using namespace kelo::mail;
using kelo::model::MailFolderRole;
using kelo::net::imap::ListItem;

namespace {

// A session logged in to a scripted server on this machine.
std::expected<ImapSession, MailError> session_on(const kelo::test::ImapScriptServer& server) {
    // Only the IMAP side is filled in, as these tests never send mail. The scripted server talks
    // without TLS, hence the plain security.
    kelo::model::MailAccount a;
    a.imap = {"localhost", static_cast<std::uint16_t>(server.port()), kelo::model::MailSecurity::plain};
    return connect_imap(a, PasswordLogin{"x"});
}

using Listed = std::vector<std::pair<std::string, std::uint32_t>>;

// Keeps the folder order, so one comparison checks order, paths and unread counts together.
Listed paths_and_counts(const std::vector<kelo::model::MailFolder>& folders) {
    Listed out;
    for (const auto& f : folders) out.emplace_back(f.path, f.unread);
    return out;
}

// Each search resumes one character after the last hit, so overlapping matches would count too;
// the log phrases searched for here cannot overlap themselves.
std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(MailFolders, RolesNamesAndSelectable) {
    struct Case {
        ListItem item;
        std::string path, name;
        MailFolderRole role;
        bool selectable;
    };
    // INBOX in any case wins over every attribute, other attributes win over the name, and
    // "\Flagged" gives no role, so the next attribute decides. Names are compared whole, ignoring
    // case and outer spaces: " Rascunhos " is drafts but "Sent Items 2" is not sent. Only the part
    // after the last delimiter counts, so "INBOX.Drafts" is drafts, while "a/Drafts" listed
    // without a delimiter is one plain name. The attributes that make a folder unselectable are
    // matched in any case too.
    const Case cases[] = {
        {{{"\\Trash"}, '/', "inbox"}, "inbox", "inbox", MailFolderRole::inbox, true},
        {{{"\\Sent"}, '/', "Archive"}, "Archive", "Archive", MailFolderRole::sent, true},
        {{{"\\Flagged", "\\Junk"}, '/', "X"}, "X", "X", MailFolderRole::junk, true},
        {{{"\\Sent", "\\Trash"}, '/', "Y"}, "Y", "Y", MailFolderRole::sent, true},
        {{{}, '/', "Lixo Eletr&APQ-nico"}, "Lixo Eletrônico", "Lixo Eletrônico", MailFolderRole::junk, true},
        {{{}, '/', "Lixo"}, "Lixo", "Lixo", MailFolderRole::trash, true},
        {{{}, '/', "Itens Exclu&AO0-dos"}, "Itens Excluídos", "Itens Excluídos", MailFolderRole::trash, true},
        {{{}, '/', "ITENS EXCLUIDOS"}, "ITENS EXCLUIDOS", "ITENS EXCLUIDOS", MailFolderRole::trash, true},
        {{{}, '/', " Rascunhos "}, " Rascunhos ", " Rascunhos ", MailFolderRole::drafts, true},
        {{{}, '/', "Junk E-mail"}, "Junk E-mail", "Junk E-mail", MailFolderRole::junk, true},
        {{{}, '/', "Sent Items 2"}, "Sent Items 2", "Sent Items 2", MailFolderRole::other, true},
        {{{}, '/', "Caixa de Sa&AO0-da"}, "Caixa de Saída", "Caixa de Saída", MailFolderRole::other, true},
        {{{}, '/', "Projetos/Arquivados"}, "Projetos/Arquivados", "Arquivados", MailFolderRole::archive, true},
        {{{}, '.', "INBOX.Drafts"}, "INBOX.Drafts", "Drafts", MailFolderRole::drafts, true},
        {{{}, std::nullopt, "a/Drafts"}, "a/Drafts", "a/Drafts", MailFolderRole::other, true},
        {{{}, '/', "Pasta/"}, "Pasta/", "", MailFolderRole::other, true},
        {{{"\\NONEXISTENT"}, '/', "Gone"}, "Gone", "Gone", MailFolderRole::other, false},
        {{{"\\Noselect", "\\HasChildren"}, '/', "[Gmail]"}, "[Gmail]", "[Gmail]", MailFolderRole::other, false},
        {{{"\\HasNoChildren"}, '/', "ARQUIVO"}, "ARQUIVO", "ARQUIVO", MailFolderRole::archive, true},
        // Not valid modified UTF-7: never dropped, and its path keeps the name as listed.
        {{{}, '/', "Conta &Jjo"}, "\uFFFFConta &Jjo", "Conta &Jjo", MailFolderRole::other, true},
        {{{}, '/', "Lixo/Spam &x"}, "\uFFFFLixo/Spam &x", "Spam &x", MailFolderRole::other, true},
        {{{"\\Drafts"}, '/', "Rascunhos\xE9"}, "\uFFFFRascunhos%E9", "Rascunhos\uFFFD", MailFolderRole::drafts, true},
    };
    std::vector<ListItem> items;
    for (const auto& c : cases) items.push_back(c.item);
    auto folders = collect_mail_folders(items);
    // The results are compared by position below, so a dropped entry must stop the test here. It
    // also means that collecting keeps the server's order and leaves sorting to another step.
    ASSERT_EQ(folders.size(), std::size(cases));
    for (std::size_t i = 0; i < folders.size(); ++i) {
        SCOPED_TRACE(cases[i].item.mailbox);
        EXPECT_EQ(folders[i].path, cases[i].path);
        EXPECT_EQ(folders[i].name, cases[i].name);
        EXPECT_EQ(folders[i].role, cases[i].role);
        EXPECT_EQ(folders[i].selectable, cases[i].selectable);
        // A LIST answer carries no counts, so unread stays 0 until a STATUS fills it in.
        EXPECT_EQ(folders[i].unread, 0u);
    }
    EXPECT_TRUE(collect_mail_folders({}).empty());
}

TEST(MailFolders, SortsByRoleThenLowerCasedPathKeepingTies) {
    // "Beta" and "beta" are equal once lower-cased, so their order in the result shows whether the
    // sort keeps ties as they came.
    std::vector<kelo::model::MailFolder> f = {
        {"zeta", "zeta", MailFolderRole::other},      {"Trash", "Trash", MailFolderRole::trash},
        {"Beta", "Beta", MailFolderRole::other},      {"alfa", "alfa", MailFolderRole::other},
        {"ÉPOCA", "ÉPOCA", MailFolderRole::other},    {"beta", "beta", MailFolderRole::other},
        {"INBOX", "INBOX", MailFolderRole::inbox},    {"Sent", "Sent", MailFolderRole::sent},
        {"Drafts", "Drafts", MailFolderRole::drafts},
    };
    sort_mail_folders(f);
    std::vector<std::string> paths;
    for (const auto& x : f) paths.push_back(x.path);
    // Roles come first, in the order inbox, drafts, sent, trash and then other. "ÉPOCA" lands
    // after "zeta" because its first letter, even in lower case, has a higher code than any ASCII
    // letter.
    EXPECT_EQ(paths,
              (std::vector<std::string>{"INBOX", "Drafts", "Sent", "Trash", "alfa", "Beta", "beta", "zeta", "ÉPOCA"}));
}

// Every listed name comes back byte for byte from its path; a valid name's
// path is its decoded text, as it always was.
TEST(MailFolders, PathsLeadBackToTheListedName) {
    struct Case {
        std::string mailbox;
        std::optional<std::string> decoded;  // the path when it is the decoded text
    };
    // A name may use its decoded text as path only if encoding that text gives the same bytes
    // again. "&AOk-&AOk-" decodes to "éé", which encodes as the single run "&AOkA6Q-", so it needs
    // the marked form. A decoded text that itself starts with U+FFFF needs it too, or it would be
    // taken for a marked path. "&2D3fAQ-" holds the surrogate pair D83D DF01, a single character
    // beyond the 16-bit range.
    const Case cases[] = {
        {"INBOX", "INBOX"},
        {"A&-B", "A&B"},
        {"Relat&APM-rios", "Relatórios"},
        {"Caixa de Sa&AO0-da/100%", "Caixa de Saída/100%"},
        {"&2D3fAQ-", "\U0001F701"},
        {"A&B", std::nullopt},            // "&" without its "-"
        {"Relatórios", std::nullopt},     // raw UTF-8
        {"Relat\xF3rios", std::nullopt},  // raw Latin-1
        {"100% &x", std::nullopt},
        {"&AOk-&AOk-", std::nullopt},  // decodes, but not to this name again
        {"&,,8-pasta", std::nullopt},  // decodes to a text starting with U+FFFF
        {"\uFFFFA&B", std::nullopt},
        {"tab\there", std::nullopt},
    };
    std::set<std::string> paths;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mailbox);
        auto path = folder_path_of(c.mailbox);
        if (c.decoded)
            EXPECT_EQ(path, *c.decoded);
        else
            EXPECT_TRUE(path.starts_with("\uFFFF")) << path;
        // The way back has only the path to work from, so the path must carry everything needed to
        // rebuild the exact bytes.
        auto sent = encode_folder_path(path);
        ASSERT_TRUE(sent) << sent.error().message;
        EXPECT_EQ(*sent, c.mailbox);
        paths.insert(path);
    }
    // No two names may share a path, or opening one folder could open another.
    EXPECT_EQ(paths.size(), std::size(cases));

    // Paths the listing never makes: a broken escape, a line break.
    for (std::string bad : {"\uFFFFa%", "\uFFFFa%4", "\uFFFFa%G0", "\uFFFFa%0Ab", "a\r\nb"}) {
        // After the U+FFFF mark a "%" must be followed by two hex digits, which the first three
        // lack. "%0A" is well formed but stands for a line feed, and a line break inside a name
        // would end the IMAP command early, so it is refused like the plain one.
        auto refused = encode_folder_path(bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().kind, MailErrorKind::Protocol);
    }
}

// A server that lists "A&B" and a raw UTF-8 "Relatórios" (neither is valid
// modified UTF-7) beside the valid "A&-B" and "Relat&APM-rios", and records
// the mailbox of every STATUS and EXAMINE, literals joined in.
struct ListingServer {
    // Guards opened, which the server's script fills and the test body empties.
    std::mutex mu;
    std::vector<std::string> opened;  // "STATUS <mailbox>", "EXAMINE <mailbox>"

    kelo::test::ImapScript script() {
        return [this](kelo::test::ImapScriptConnection& c) {
            kelo::test::serve_logged_in(
                c, [this](kelo::test::ImapScriptConnection& conn, const kelo::test::ScriptCommand& cmd) {
                    std::string line = cmd.line;
                    // A literal argument: its bytes and the rest of the line follow the go-ahead.
                    while (line.ends_with("}")) {
                        // For "STATUS {11}" this reads n as 11, sends the go-ahead, then takes 11
                        // bytes and the rest of the line, " (UNSEEN)". Joined, they read "STATUS
                        // Relatórios (UNSEEN)", with the braces gone. The loop runs again if the
                        // rest ends in another literal.
                        auto open = line.rfind('{');
                        auto n = std::stoul(line.substr(open + 1));
                        conn.send("+ go\r\n");
                        auto bytes = conn.read_bytes(n);
                        auto rest = conn.read_line();
                        if (!bytes || !rest) return false;
                        line = line.substr(0, open) + *bytes + *rest;
                    }
                    // Skips the tag, the verb and the space after each, leaving the arguments as
                    // they were sent.
                    auto args = line.substr(cmd.tag.size() + 1 + cmd.verb.size() + 1);
                    // The raw name goes out as a literal of 11 bytes for ten letters, because "ó"
                    // takes two bytes in UTF-8.
                    if (cmd.verb == "LIST") {
                        conn.send(
                            "* LIST () \"/\" \"A&B\"\r\n* LIST () \"/\" \"A&-B\"\r\n"
                            "* LIST () \"/\" {11}\r\nRelatórios\r\n* LIST () \"/\" \"Relat&APM-rios\"\r\n" +
                            cmd.tag + " OK\r\n");
                    } else if (cmd.verb == "STATUS") {
                        // The fixed item list is cut from the end, so a mailbox name that contains
                        // spaces or parentheses stays whole. The reply has no count, as this test
                        // looks only at which mailbox was asked for.
                        record("STATUS " + args.substr(0, args.rfind(" (UNSEEN)")));
                        conn.send(cmd.tag + " OK\r\n");
                    } else if (cmd.verb == "EXAMINE") {
                        record("EXAMINE " + args);
                        // An empty mailbox lets the summary page finish without any message being
                        // fetched, so no further command needs a scripted answer.
                        conn.send("* 0 EXISTS\r\n" + cmd.tag + " OK [READ-ONLY] ok\r\n");
                    } else {
                        conn.send(cmd.tag + " BAD\r\n");
                    }
                    return true;
                });
        };
    }
    void record(std::string what) {
        std::lock_guard lk(mu);
        opened.push_back(std::move(what));
    }
    std::vector<std::string> take() {
        std::lock_guard lk(mu);
        // Hands over the record and clears it in one step, so each check sees only the commands
        // sent since the one before.
        return std::exchange(opened, {});
    }
};

TEST(MailFolders, FoldersWhoseNamesAreNotModifiedUtf7OpenTheListedMailbox) {
    // Declared before the server because the script captures a pointer to it; being destroyed in
    // reverse order, the server goes first.
    ListingServer listing;
    kelo::test::ImapScriptServer server(listing.script());
    auto s = session_on(server);
    ASSERT_TRUE(s) << s.error().message;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto folders = list_remote_folders(**s, true, deadline);
    ASSERT_TRUE(folders) << folders.error().message;
    // The names as they arrive at the server: ASCII ones in quotes, and the raw UTF-8 one without
    // them because it was sent as a literal.
    const std::vector<std::string> names = {"\"A&B\"", "\"A&-B\"", "Relatórios", "\"Relat&APM-rios\""};
    auto statuses = listing.take();
    // Both sides are sorted because the order of the STATUS commands is not what is being checked.
    std::ranges::sort(statuses);
    std::vector<std::string> expected;
    for (const auto& n : names) expected.push_back("STATUS " + n);
    std::ranges::sort(expected);
    EXPECT_EQ(statuses, expected);

    // Four folders with four paths; the valid names' paths are as always.
    std::set<std::string> paths;
    std::map<std::string, std::string> by_name;
    for (const auto& f : *folders) {
        paths.insert(f.path);
        by_name[f.path] = f.name;
    }
    ASSERT_EQ(paths.size(), 4u);
    // This is the path of the valid "A&-B", decoded. The mailbox really listed as "A&B" must have
    // given way to a marked path, since four different paths were just counted.
    EXPECT_TRUE(paths.contains("A&B"));
    EXPECT_TRUE(paths.contains("Relatórios"));

    // Each folder opens the mailbox it was listed as.
    std::vector<std::string> examined;
    for (const auto& f : *folders) {
        // Opening a page sends an EXAMINE. Draining the record after each folder proves that
        // exactly one mailbox was opened for it.
        auto page = fetch_summary_page(**s, "c", f.path, 0, 50, deadline);
        ASSERT_TRUE(page) << f.path << ": " << page.error().message;
        auto opened = listing.take();
        ASSERT_EQ(opened.size(), 1u);
        examined.push_back(opened[0]);
    }
    std::ranges::sort(examined);
    expected.clear();
    for (const auto& n : names) expected.push_back("EXAMINE " + n);
    std::ranges::sort(expected);
    EXPECT_EQ(examined, expected);
}

// LIST answers with entries that cannot be read among good ones: each bad
// entry is left out with its own log line and every good folder is listed
// (with its count); a completion that cannot be read still fails.
TEST(MailFolders, UnreadableListEntryIsLeftOutAndTheRestListed) {
    const std::string bad_entries[] = {
        "* LIST (\\Noselect) \"\" \"\"\r\n",             // an empty delimiter
        "* LIST () \"ab\" \"Dois\"\r\n",                 // a delimiter of two characters
        "* LIST (\\HasNoChildren \"/\" \"Aberta\"\r\n",  // the attributes never closed
        "* LIST () \"/\"\r\n",                           // no name
        "* LSUB () NIL\r\n",
    };
    // Read by the script and switched by the test between two listings on the same session.
    std::atomic<bool> broken_completion{false};
    kelo::test::ImapScriptServer server([&](kelo::test::ImapScriptConnection& c) {
        kelo::test::serve_logged_in(
            c, [&](kelo::test::ImapScriptConnection& conn, const kelo::test::ScriptCommand& cmd) {
                if (cmd.verb == "STATUS") {
                    // The reply names INBOX whichever mailbox was asked for, yet all three folders
                    // are expected to show 3: the count goes to the folder of the command, not to
                    // the name in the reply.
                    conn.send("* STATUS INBOX (UNSEEN 3)\r\n" + cmd.tag + " OK\r\n");
                } else if (cmd.verb == "LIST") {
                    // One good entry comes before the bad ones and two after, one of them with a
                    // literal, so the reader must find its place again after each bad entry.
                    std::string out = "* LIST (\\HasNoChildren) \"/\" INBOX\r\n";
                    for (const auto& bad : bad_entries) out += bad;
                    out += "* LIST (\\Sent) \"/\" {8}\r\nEnviados\r\n* LIST () \"/\" \"Lixo\"\r\n";
                    // "PRONTO" is not a completion status, so the client cannot tell whether the
                    // command succeeded.
                    conn.send(out + cmd.tag + (broken_completion ? " PRONTO\r\n" : " OK\r\n"));
                } else {
                    conn.send(cmd.tag + " BAD\r\n");
                }
                return true;
            });
    });
    auto s = session_on(server);
    ASSERT_TRUE(s) << s.error().message;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    ::testing::internal::CaptureStderr();
    auto folders = list_remote_folders(**s, true, deadline);
    auto log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(folders) << folders.error().message;
    // The sent folder comes before the trash because the returned list is already sorted by role.
    EXPECT_EQ(paths_and_counts(*folders), (Listed{{"INBOX", 3}, {"Enviados", 3}, {"Lixo", 3}}));
    EXPECT_EQ(occurrences(log, "[mail] pasta ilegível na lista do servidor, deixada de fora: "),
              std::size(bad_entries) - 1)
        << log;  // LSUB is not asked for, and not a folder

    broken_completion = true;
    auto broken = list_remote_folders(**s, false, deadline);
    ASSERT_FALSE(broken);
    // A bad entry costs one folder, but without a readable completion the list cannot be known to
    // be whole, so the call fails.
    EXPECT_EQ(broken.error().kind, MailErrorKind::Protocol);
}

// Names no command could send back (a line break, sent as a literal, or
// one that modified UTF-7 decodes to): each is left out with a line in the
// log, and the other folders are listed with their counts, no STATUS sent
// for the left-out ones.
TEST(MailFolders, FolderWhoseNameHoldsALineBreakIsLeftOutAndTheRestCounted) {
    // The literals carry the break as raw bytes, 3 + 2 + 3 = 8 in the first. The last entry looks
    // harmless on the wire, but "&AAo-" is U+000A, so the check has to look at the decoded name
    // too.
    const std::string with_breaks[] = {
        "{8}\r\nLin\r\nhas\r\n",  // CRLF
        "{3}\r\nA\nB\r\n",        // LF alone
        "{3}\r\nA\rB\r\n",        // CR alone
        "\"X&AAo-Y\"\r\n",        // LF once decoded
    };
    std::mutex mu;
    std::vector<std::string> statuses;
    kelo::test::ImapScriptServer server([&](kelo::test::ImapScriptConnection& c) {
        kelo::test::serve_logged_in(c,
                                    [&](kelo::test::ImapScriptConnection& conn, const kelo::test::ScriptCommand& cmd) {
                                        if (cmd.verb == "STATUS") {
                                            auto args = cmd.line.substr(cmd.tag.size() + 1 + cmd.verb.size() + 1);
                                            auto mailbox = args.substr(0, args.rfind(" (UNSEEN)"));
                                            {
                                                // The lock covers only the push, so it is not held
                                                // while the reply is being sent.
                                                std::lock_guard lk(mu);
                                                statuses.push_back(mailbox);
                                            }
                                            conn.send("* STATUS " + mailbox + " (UNSEEN 2)\r\n" + cmd.tag + " OK\r\n");
                                        } else if (cmd.verb == "LIST") {
                                            std::string out = "* LIST () \"/\" INBOX\r\n";
                                            // Each text brings its own line end, so only the
                                            // common start of the LIST line is added.
                                            for (const auto& name : with_breaks) out += "* LIST () \"/\" " + name;
                                            out += "* LIST () \"/\" \"Lixo\"\r\n";
                                            conn.send(out + cmd.tag + " OK\r\n");
                                        } else {
                                            conn.send(cmd.tag + " BAD\r\n");
                                        }
                                        return true;
                                    });
    });
    auto s = session_on(server);
    ASSERT_TRUE(s) << s.error().message;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The names must be left out and logged whether or not counts are wanted. Only the first round
    // sends STATUS, which is why the record at the end holds each good folder once.
    for (bool with_unread : {true, false}) {
        ::testing::internal::CaptureStderr();
        auto folders = list_remote_folders(**s, with_unread, deadline);
        auto log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(folders) << folders.error().message;
        // Every STATUS is answered with 2, and without counts the folders keep 0.
        const std::uint32_t n = with_unread ? 2 : 0;
        EXPECT_EQ(paths_and_counts(*folders), (Listed{{"INBOX", n}, {"Lixo", n}}));
        EXPECT_EQ(occurrences(log, "[mail] pasta com quebra de linha no nome, deixada de fora da lista"),
                  std::size(with_breaks))
            << log;
    }
    std::lock_guard lk(mu);
    // No command was sent for the four names with breaks, and the second round added nothing.
    EXPECT_EQ(statuses, (std::vector<std::string>{"\"INBOX\"", "\"Lixo\""}));
}

// A server with more folders than a listing keeps, INBOX listed last.
TEST(MailFolders, ListingKeepsTheCapAndInboxAndSaysWhatWasLeftOut) {
    // Five entries over the limit, with INBOX at the very end, where a plain cut-off would lose
    // it.
    const std::size_t extra = 5, listed = kMaxListedFolders + extra;
    kelo::test::ImapScriptServer server([&](kelo::test::ImapScriptConnection& c) {
        kelo::test::serve_logged_in(c,
                                    [&](kelo::test::ImapScriptConnection& conn, const kelo::test::ScriptCommand& cmd) {
                                        if (cmd.verb != "LIST") {
                                            conn.send(cmd.tag + " BAD\r\n");
                                            return true;
                                        }
                                        std::string out;
                                        // Writes one entry fewer than listed, because INBOX, added
                                        // after the loop, makes up the number.
                                        for (std::size_t i = 0; i + 1 < listed; ++i)
                                            out += "* LIST () \"/\" \"p" + std::to_string(i) + "\"\r\n";
                                        conn.send(out + "* LIST () \"/\" INBOX\r\n" + cmd.tag + " OK\r\n");
                                        return true;
                                    });
    });
    auto s = session_on(server);
    ASSERT_TRUE(s) << s.error().message;
    ::testing::internal::CaptureStderr();
    auto folders = list_remote_folders(**s, false, std::chrono::steady_clock::now() + std::chrono::seconds(60));
    auto log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(folders) << folders.error().message;
    // INBOX is kept on top of the limit, so the result is one larger than the cap.
    ASSERT_EQ(folders->size(), kMaxListedFolders + 1);
    EXPECT_EQ(folders->front().role, MailFolderRole::inbox);
    std::set<std::string> paths;
    for (const auto& f : *folders) paths.insert(f.path);
    // The other folders are kept in the order listed: the last one within the cap is present and
    // the next one is not.
    EXPECT_TRUE(paths.contains("p" + std::to_string(kMaxListedFolders - 1)));
    EXPECT_FALSE(paths.contains("p" + std::to_string(kMaxListedFolders)));
    // The log gives the full number listed. Of the five entries over the limit INBOX was kept, so
    // four are reported as left out.
    EXPECT_NE(
        log.find("[mail] o servidor listou " + std::to_string(listed) + " pastas, mais que o limite de " +
                 std::to_string(kMaxListedFolders) + ": " + std::to_string(extra - 1) + " ficaram de fora da lista"),
        std::string::npos)
        << log;
}

}  // namespace
