// Work on one message: the checked selection and the whole-message fetch,
// flag changes, the move to the trash and the removal for good, and the copy
// in Sent. The real behaviour against Dovecot; the exact commands, the
// servers without MOVE or UIDPLUS and the odd answers against a scripted
// server.
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/dovecot_suite.h"
#include "imap_script.h"
#include "mail/connections/imap_connect.h"
#include "mail/messages/message_changes.h"
#include "mail/messages/message_ops.h"
#include "mail/messages/message_view.h"
#include "mail/messages/summaries.h"
#include "mail/sending/sent_copy.h"
#include "test_account.h"

using namespace kelo::mail;
using kelo::model::MailAccount;
using kelo::model::MailSecurity;
using kelo::net::imap::Client;
using kelo::test::DovecotServer;
using kelo::test::ImapScriptConnection;
using kelo::test::ScriptCommand;
using kelo::test::soon;

namespace {

// The subject is also the local part of the Message-ID, so messages with different subjects get
// different ids. Lines end in CRLF because tests compare the fetched bytes with this string
// exactly.
std::string message(std::string_view subject) {
    return "From: Bia <bia@exemplo.com.br>\r\nTo: ana@exemplo.com.br\r\nSubject: " + std::string(subject) +
           "\r\nDate: Tue, 15 Dec 2026 10:00:00 -0300\r\nMessage-ID: <" + std::string(subject) +
           "@exemplo.com.br>\r\n\r\nOlá, tudo certo com a reunião?\r\n";
}

// Fixture for the tests against Dovecot: one logged-in TLS session per test. The helpers share
// that session and change its selected folder, so a test that needs a folder open for writing has
// to select it after calling them.
class MessageOps : public kelo::test::DovecotSuite {
protected:
    // The base SetUp goes first because the login needs the port of server_. A failed login is a
    // fatal failure here, so gtest skips the test body and c() is not reached with an empty
    // session_.
    void SetUp() override {
        DovecotSuite::SetUp();
        auto s = connect_imap(kelo::test::loopback_account(server_->imaps_port(), MailSecurity::tls),
                              PasswordLogin{DovecotServer::kPassword});
        ASSERT_TRUE(s) << s.error().message;
        session_ = std::move(*s);
    }

    Client& c() { return *session_; }

    // Uses EXAMINE, which opens the folder read-only and replaces the one selected before. A
    // folder that gives no UIDVALIDITY yields 0; so does a failed EXAMINE, which is also recorded
    // as a test failure.
    std::uint32_t uidvalidity(const std::string& folder) {
        auto box = c().examine(folder, soon());
        EXPECT_TRUE(box);
        return box ? box->uidvalidity.value_or(0) : 0;
    }

    // The UIDs of `folder` whose subject is `subject`.
    std::vector<std::uint32_t> uids(const std::string& folder, std::string_view subject) {
        // An EXAMINE that fails gives the same empty list as a search with no match.
        if (!c().examine(folder, soon())) return {};
        // The subject goes between quotes unescaped, so it must hold no quote or backslash. IMAP
        // matches SUBJECT as a substring, so subjects used together in a folder must not contain
        // one another.
        auto found = c().uid_search("SUBJECT \"" + std::string(subject) + "\"", soon());
        return found ? *found : std::vector<std::uint32_t>{};
    }

    // A new folder holding `messages`.
    void filled(const std::string& folder, const std::vector<std::string>& messages) {
        kelo::net::imap::Command create("CREATE");
        create.string(folder);
        // A fatal assertion in a helper ends only the helper: when CREATE fails the messages are
        // not dropped, but the calling test goes on.
        ASSERT_TRUE(c().run(create, soon()));
        for (const auto& m : messages) server_->drop_message(m, folder);
    }

    // Returns the UID of the message just dropped, or 0 if the search does not find it; IMAP UIDs
    // start at 1, so 0 cannot be a real one. The folder is left open read-only by the EXAMINE
    // inside uids().
    std::uint32_t dropped(std::string_view subject, const std::string& folder = "") {
        server_->drop_message(message(subject), folder);
        auto found = uids(folder.empty() ? "INBOX" : folder, subject);
        return found.empty() ? 0 : found.front();
    }

    ImapSession session_;
};

TEST_F(MessageOps, FetchMarksReadOnceAndChecksTheFolder) {
    const auto uid = dropped("leitura");
    const auto v = uidvalidity("INBOX");
    ASSERT_NE(uid, 0u);

    // Asks to mark as read with a UIDVALIDITY that is off by one. The next fetch still finds the
    // message unseen, so the refusal must come before any flag is stored.
    auto changed = fetch_full_message(c(), "conta-1", "INBOX", v + 1, uid, true, soon());
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message, kFolderChanged);
    EXPECT_EQ(changed.error().kind, MailErrorKind::Stale);

    // With marking off the fetch must leave \Seen alone, and the bytes must come back exactly as
    // dropped, accents included.
    auto peeked = fetch_full_message(c(), "conta-1", "INBOX", v, uid, false, soon());
    ASSERT_TRUE(peeked) << peeked.error().message;
    EXPECT_FALSE(peeked->summary.seen);
    EXPECT_EQ(peeked->summary.subject, "leitura");
    EXPECT_EQ(peeked->summary.folder, "INBOX");
    EXPECT_EQ(peeked->raw, message("leitura"));

    // The summary returned by the marking call must already say seen, although the message was
    // unseen when the call began. The fetch after it does not mark, so it shows what the server
    // kept.
    auto read = fetch_full_message(c(), "conta-1", "INBOX", v, uid, true, soon());
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_TRUE(read->summary.seen);
    auto again = fetch_full_message(c(), "conta-1", "INBOX", v, uid, false, soon());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->summary.seen) << "stored on the server";

    // A UID far past the one just given out: the folder is the right one but the message is not
    // there, which counts as Stale like a changed folder.
    auto gone = fetch_full_message(c(), "conta-1", "INBOX", v, uid + 1000, true, soon());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, kMessageMissing);
    EXPECT_EQ(gone.error().kind, MailErrorKind::Stale);
}

// A message made of `headers` (one Subject: `subject` first) and `body`.
std::string entity(std::string_view subject, std::string_view headers, std::string_view body) {
    // Each line in `headers` must bring its own CRLF; the one added after them is the blank line
    // that ends the header. With no headers the result is From, Subject, blank line, body.
    return "From: Bia <bia@exemplo.com.br>\r\nSubject: " + std::string(subject) + "\r\n" + std::string(headers) +
           "\r\n" + std::string(body);
}

// `depth` multiparts one inside the other, each with a text part first.
std::string nested_multiparts(int depth) {
    std::string body;
    // Turn i writes a text part in boundary b(i), then opens a part there whose own boundary is
    // b(i+1). With depth 2 the boundaries are b0, b1 and b2: b0 comes from the top header, and b2
    // holds only the text "fundo".
    for (int i = 0; i < depth; ++i)
        body += "--b" + std::to_string(i) + "\r\nContent-Type: text/plain\r\n\r\nnível " + std::to_string(i) +
                "\r\n--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=\"b" +
                std::to_string(i + 1) + "\"\r\n\r\n";
    body += "--b" + std::to_string(depth) + "\r\nContent-Type: text/plain\r\n\r\nfundo\r\n";
    // Closes from the innermost boundary outwards. An outer terminator written first would end the
    // parts still open inside it.
    for (int i = depth; i >= 0; --i) body += "--b" + std::to_string(i) + "--\r\n";
    return entity("aninhada", "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b0\"\r\n", body);
}

// A text, then `depth` forwarded messages one inside the other.
std::string nested_messages(int depth) {
    std::string inner = "Subject: fundo\r\n\r\nfundo\r\n";
    // Built from the inside out: each turn puts a message/rfc822 header in front of what is there.
    // With depth 2, n1 holds n0, which holds "fundo". Only n(depth-1) is a direct part of the
    // outer multipart, so the view is expected to list one attachment, not hundreds.
    for (int i = 0; i < depth; ++i)
        inner = "Subject: n" + std::to_string(i) + "\r\nContent-Type: message/rfc822\r\n\r\n" + inner;
    return entity("encaminhadas", "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n",
                  "--m\r\nContent-Type: text/plain\r\n\r\npor fora\r\n--m\r\nContent-Type: message/rfc822\r\n\r\n" +
                      inner + "--m--\r\n");
}

// A text, then `count` - 1 named text files.
std::string many_parts(int count) {
    std::string body = "--p\r\nContent-Type: text/plain\r\n\r\nprimeira parte\r\n";
    // Starts at 1 because the opening part, which has no name, is the message text. A count of
    // 10000 therefore gives 9999 named attachments, the number the test expects in the view.
    for (int i = 1; i < count; ++i)
        body += "--p\r\nContent-Type: text/plain; charset=utf-8; name=\"parte-" + std::to_string(i) +
                ".txt\"\r\nContent-Disposition: attachment; filename=\"parte-" + std::to_string(i) +
                ".txt\"\r\n\r\nparte " + std::to_string(i) + "\r\n";
    return entity("partes", "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"p\"\r\n",
                  body + "--p--\r\n");
}

// A message to `count` addresses in Cc: the server's envelope of it is a
// line of more than a megabyte. The header is one line (a folded one of
// that size takes the MIME parser minutes under AddressSanitizer).
std::string many_cc(int count) {
    std::string cc;
    // With 50000 addresses the header is about 589,000 characters, but an ENVELOPE writes each one
    // as (NIL NIL "p0" "x.br"), 20 characters plus the digits, which comes to about 1.24 million.
    for (int i = 0; i < count; ++i) cc += (i ? "," : "") + ("p" + std::to_string(i) + "@x.br");
    return entity("destinatarios", "Cc: " + cc + "\r\n", "muitos em cópia\r\n");
}

// Messages a folder may hold that open like any other: structures past
// what the response reader takes as a BODYSTRUCTURE (nested too deep, or a
// line too long), an envelope past its line limit, and texts that are not
// RFC 822 at all, which show their readable headers and the rest as text.
TEST_F(MessageOps, OpensHostileMessages) {
    // `name` is also the word that finds the message again, so it must occur in that message alone
    // and hold no space. It is the subject too in the cases made by entity().
    struct Case {
        const char* name;
        std::string raw;
        std::string text;  // what the view's text begins with
        bool attachments;
        std::size_t listed;  // attachments the view lists
        // The expected first address in To; empty when the message has none, as with those made by
        // entity(), which writes no To.
        const char* to = "";
        std::size_t cc = 0;
    } cases[] = {
        {"aninhada", nested_multiparts(3000), "nível 0", false, 0},
        {"encaminhadas", nested_messages(500), "por fora", true, 1},
        {"partes", many_parts(10000), "primeira parte", true, 9999},
        {"semcabecalho", "Texto semcabecalho sem nada antes.\r\nOutra linha: com dois pontos\r\n\r\nFim\r\n",
         "Texto semcabecalho sem nada antes.\r\nOutra linha: com dois pontos\r\n\r\nFim\r\n", false, 0},
        {"dobrada", " dobrada no alto\r\nTo: ana@exemplo.com.br\r\nSubject: dobrada\r\n\r\nCorpo\r\n",
         " dobrada no alto\r\n\r\nCorpo\r\n", false, 0, "ana@exemplo.com.br"},
        {"destinatarios", many_cc(50000), "muitos em cópia", false, 0, "", 50000},
    };
    // A folder of their own: the other tests list the inbox.
    const std::string folder = "Hostis";
    std::vector<std::string> raws;
    for (const auto& k : cases) raws.push_back(k.raw);
    filled(folder, raws);
    // Read once for the whole loop: the folder is not created again, so its UIDVALIDITY holds for
    // all the cases.
    const auto v = uidvalidity(folder);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(c().examine(folder, soon()));
        // Searches TEXT, which covers header and body, because one of the messages has no header
        // at all and a SUBJECT search could not find it.
        auto found = c().uid_search("TEXT " + std::string(k.name), soon());
        ASSERT_TRUE(found);
        ASSERT_EQ(found->size(), 1u);
        auto fetched = fetch_full_message(c(), "conta-1", folder, v, found->front(), false, soon());
        ASSERT_TRUE(fetched) << fetched.error().message;
        // However odd the structure, the bytes must arrive untouched; only the summary and the
        // view interpret them.
        EXPECT_EQ(fetched->raw, k.raw);
        // The flag in the summary comes from the fetch and the list further down from building the
        // view. Checking both catches the case where the two disagree about the same bytes.
        EXPECT_EQ(fetched->summary.has_attachments, k.attachments);
        auto view = build_message_view(fetched->raw, fetched->summary, std::nullopt);
        ASSERT_TRUE(view) << view.error();
        // On failure only the first 80 bytes are printed, since some of these texts are large.
        EXPECT_TRUE(view->text.starts_with(k.text)) << view->text.substr(0, 80);
        EXPECT_EQ(view->attachments.size(), k.listed);
        EXPECT_EQ(view->to.empty() ? "" : view->to.front().email, k.to);
        EXPECT_EQ(view->cc.size(), k.cc);
        // The two texts that are not built by entity() have no sender, so the subject and From are
        // checked only for the others.
        if (k.raw.starts_with("From: Bia")) {  // made by entity()
            EXPECT_EQ(fetched->summary.subject, k.name);
            EXPECT_EQ(fetched->summary.from.email, "bia@exemplo.com.br");
        }
    }
}

// The summary of an opened message is the one the folder's list gives,
// though the open reads whether it holds attachments from its bytes.
TEST_F(MessageOps, OpenedSummaryMatchesTheList) {
    // Both headers use the boundary "x", so the same body pieces fit under either of them.
    const std::string mixed = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"x\"\r\n";
    const std::string related = "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"x\"\r\n";
    const std::string text = "--x\r\nContent-Type: text/plain\r\n\r\nOi\r\n";
    // The cases vary what may or may not count as an attachment: a name, a disposition, a
    // Content-ID, a forwarded message, a type with neither name nor disposition. No expected
    // answer is written down; the test only requires that the list and the open agree.
    struct Case {
        const char* subject;
        std::string headers, body;
    } cases[] = {
        {"simples", "", "Oi\r\n"},
        {"pdf", mixed,
         text + "--x\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                "JVBERg==\r\n--x--\r\n"},
        {"imagem", related,
         "--x\r\nContent-Type: text/html\r\n\r\n<img src=\"cid:i1\">\r\n--x\r\nContent-Type: image/png; "
         "name=\"i.png\"\r\nContent-ID: <i1>\r\n\r\npng\r\n--x--\r\n"},
        {"texto", mixed, text + "--x\r\nContent-Type: text/plain; name=\"nota.txt\"\r\n\r\nnota\r\n--x--\r\n"},
        {"embutida", mixed,
         text + "--x\r\nContent-Disposition: inline; filename=\"f.png\"\r\nContent-Type: "
                "image/png\r\n\r\npng\r\n--x--\r\n"},
        {"anexada", mixed,
         text + "--x\r\nContent-Disposition: attachment\r\nContent-Type: text/plain\r\n\r\nnota\r\n--x--\r\n"},
        {"encaminhada", mixed,
         text + "--x\r\nContent-Type: message/rfc822\r\n\r\nSubject: dentro\r\n\r\ndentro\r\n--x--\r\n"},
        {"sem nome", mixed, text + "--x\r\nContent-Type: application/octet-stream\r\n\r\nxx\r\n--x--\r\n"},
    };
    const std::string folder = "Listagem";
    std::vector<std::string> raws;
    for (const auto& k : cases) raws.push_back(entity(k.subject, k.headers, k.body));
    filled(folder, raws);
    const auto v = uidvalidity(folder);
    // The list is read before any message is opened. The fetches below do not mark as read, so the
    // flags listed here still hold when they are compared.
    auto page = fetch_summary_page(c(), "conta-1", folder, 0, 500, soon());
    ASSERT_TRUE(page) << page.error().message;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.subject);
        // The subject is the key between a case and its row, matched whole, so the subjects must
        // differ. Exact matching also lets a failed lookup show up at the assertion below instead
        // of comparing the wrong message.
        auto listed = std::find_if(page->messages.begin(), page->messages.end(),
                                   [&](const auto& m) { return m.subject == k.subject; });
        ASSERT_NE(listed, page->messages.end());
        auto fetched = fetch_full_message(c(), "conta-1", folder, v, listed->uid, false, soon());
        ASSERT_TRUE(fetched) << fetched.error().message;
        // Compares the whole summary, not just the attachment flag, so a field filled in by only
        // one of the two paths fails here.
        EXPECT_EQ(fetched->summary, *listed);
    }
}

TEST_F(MessageOps, FlagsTrashAndRemoval) {
    const auto uid = dropped("marcas");
    const auto v = uidvalidity("INBOX");
    // The two values before the deadline are seen and flagged: true sets the flag, false removes
    // it, and nullopt leaves it as it is.
    ASSERT_TRUE(store_flags(c(), "INBOX", v, uid, true, true, soon()));
    auto both = fetch_full_message(c(), "conta-1", "INBOX", v, uid, false, soon());
    ASSERT_TRUE(both);
    EXPECT_TRUE(both->summary.seen);
    EXPECT_TRUE(both->summary.flagged);
    // Removes \Seen and passes nothing for the flag, which must survive.
    ASSERT_TRUE(store_flags(c(), "INBOX", v, uid, false, std::nullopt, soon()));
    auto one = fetch_full_message(c(), "conta-1", "INBOX", v, uid, false, soon());
    ASSERT_TRUE(one);
    EXPECT_FALSE(one->summary.seen);
    EXPECT_TRUE(one->summary.flagged);

    // Into the trash (Dovecot offers MOVE), then out of it for good.
    RetryMark mark;
    ASSERT_TRUE(move_to_trash(c(), "INBOX", v, uid, mark, soon()));
    EXPECT_FALSE(mark.committed) << "a MOVE may run twice";
    EXPECT_TRUE(uids("INBOX", "marcas").empty());
    auto in_trash = uids("Trash", "marcas");
    ASSERT_EQ(in_trash.size(), 1u);
    // The moved message has a new UID in Trash, and that folder has its own UIDVALIDITY, so both
    // are looked up again. As the message is already in the trash, the same call now removes it
    // for good.
    ASSERT_TRUE(move_to_trash(c(), "Trash", uidvalidity("Trash"), in_trash[0], mark, soon()));
    EXPECT_TRUE(uids("Trash", "marcas").empty());

    // Another client's \Deleted mark survives our removal without UIDPLUS.
    const auto mine = dropped("minha");
    const auto theirs = dropped("alheia");
    // dropped() leaves INBOX open through EXAMINE, which is read-only; without this SELECT the
    // flag stores below would be refused.
    ASSERT_TRUE(c().select("INBOX", soon()));
    ASSERT_TRUE(c().uid_store(std::to_string(theirs), "+FLAGS.SILENT (\\Deleted)", soon()));
    // The false takes the path without UIDPLUS, where the only command is a plain EXPUNGE, which
    // removes whatever is marked \Deleted. The other mark has to be lifted before it and put back
    // after.
    ASSERT_TRUE(expunge_message(c(), mine, false, soon()));
    EXPECT_TRUE(uids("INBOX", "minha").empty());
    ASSERT_EQ(uids("INBOX", "alheia"), std::vector<std::uint32_t>{theirs});
    // Being present is not enough: the other message must also have its \Deleted mark back. The
    // search runs in INBOX, which uids() has just opened.
    auto still = c().uid_search("DELETED", soon());
    ASSERT_TRUE(still);
    EXPECT_EQ(*still, std::vector<std::uint32_t>{theirs});
}

TEST_F(MessageOps, CopyInSent) {
    RetryMark mark;
    auto stored = append_to_sent(c(), message("enviada"), mark, soon());
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_TRUE(*stored);
    // Unlike a MOVE, an APPEND sent again would leave a second copy, so the mark must be set once
    // it may have reached the server.
    EXPECT_TRUE(mark.committed);
    auto found = uids("Sent", "enviada");
    ASSERT_EQ(found.size(), 1u);
    auto copy = fetch_full_message(c(), "conta-1", "Sent", uidvalidity("Sent"), found[0], false, soon());
    ASSERT_TRUE(copy);
    // The copy is stored with \Seen, so one's own sent mail does not show as unread.
    EXPECT_TRUE(copy->summary.seen);
    EXPECT_EQ(copy->raw, message("enviada"));
}

// ---- scripted servers: what goes on the wire ----

struct Folder {
    std::string name;  // as listed (modified UTF-7)
    // The attributes exactly as they go between the parentheses of the LIST answer, separated by
    // spaces.
    std::string attrs;
};

// What a scripted server answers. The defaults describe a server with a trash, MOVE and UIDPLUS,
// so a case names only what differs. Designated initializers must follow the order of the fields
// here.
struct Server {
    std::vector<Folder> folders = {{"INBOX", ""}, {"Lixeira", "\\Trash"}};
    std::string caps = "IMAP4rev1 UIDPLUS MOVE";
    // A full response line, CRLF included; an empty string makes a server that gives no
    // UIDVALIDITY.
    std::string uidvalidity_line = "* OK [UIDVALIDITY 9] v\r\n";
    // Sent as they stand and in this order before the tagged OK, so each entry needs its own CRLF.
    std::vector<std::string> fetch_lines;  // answers to UID FETCH
    std::string search = "* SEARCH\r\n";   // answer to UID SEARCH
    std::string refuse;                    // a verb (with UID's second word) answered NO
};

// For UID commands the second word is part of the verb: "UID STORE 5 +FLAGS.SILENT (\Seen)" gives
// "UID STORE", while "EXPUNGE" stays as it is. This is what tells UID EXPUNGE from a plain one.
std::string verb_of(const ScriptCommand& cmd) {
    if (cmd.verb != "UID") return cmd.verb;
    auto rest = cmd.line.substr(cmd.line.find("UID ") + 4);
    return "UID " + rest.substr(0, rest.find(' '));
}

// A scripted server and a client logged in to it. The script keeps no mailbox state: a STORE or
// COPY is answered OK and changes nothing, so these tests check the commands sent and how the
// answers are read. The outer lambda holds a copy of the Server, since the argument is gone once
// the constructor returns.
struct Scripted {
    explicit Scripted(Server s)
        : server([s](ImapScriptConnection& c) {
              kelo::test::serve_logged_in(c, [&](ImapScriptConnection& conn, const ScriptCommand& cmd) {
                  const std::string verb = verb_of(cmd);
                  if (verb == "APPEND") {
                      // The message literal, announced at the end of the line.
                      auto open = cmd.line.rfind('{');
                      // The client sends the message only after this "+" line. The announced bytes
                      // and the line end after them are read before any answer, a refusal
                      // included; left unread, they would be taken for the next commands. For
                      // "{12}" stoul stops at the brace and gives 12.
                      conn.send("+ pode mandar\r\n");
                      conn.read_bytes(std::stoul(cmd.line.substr(open + 1)));
                      conn.read_line();
                  }
                  // Checked before the normal answers, so a case can refuse any of the verbs
                  // below. The word after the bracketed code is what the client's error text
                  // quotes.
                  if (verb == s.refuse) {
                      conn.send(cmd.tag + " NO [CANNOT] recusado\r\n");
                  } else if (verb == "LIST") {
                      for (const auto& f : s.folders)
                          conn.send("* LIST (" + f.attrs + ") \"/\" \"" + f.name + "\"\r\n");
                      conn.send(cmd.tag + " OK\r\n");
                  } else if (verb == "CAPABILITY") {
                      conn.send("* CAPABILITY " + s.caps + "\r\n" + cmd.tag + " OK\r\n");
                  } else if (verb == "SELECT") {
                      // The same answer for whatever folder is named, which is why 9 is the
                      // UIDVALIDITY that matches in these tests.
                      conn.send("* 3 EXISTS\r\n" + s.uidvalidity_line + cmd.tag + " OK [READ-WRITE]\r\n");
                  } else if (verb == "UID FETCH") {
                      for (const auto& l : s.fetch_lines) conn.send(l);
                      conn.send(cmd.tag + " OK\r\n");
                  } else if (verb == "UID SEARCH") {
                      conn.send(s.search + cmd.tag + " OK\r\n");
                  } else {
                      // STORE, COPY, MOVE, EXPUNGE and an accepted APPEND end up here.
                      conn.send(cmd.tag + " OK\r\n");
                  }
                  return true;
              });
          }) {
        // A constructor cannot use gtest's fatal assertions, so a failed login leaves `session`
        // empty and the tests check it before they use it.
        auto s2 = connect_imap(kelo::test::loopback_account(server.port(), MailSecurity::plain), PasswordLogin{"x"});
        if (s2) session = std::move(*s2);
    }

    // What the client sent after its login.
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& l : server.lines()) {
            auto cmd = kelo::test::parse_script_command(l);
            // A CAPABILITY is dropped only while nothing has been kept yet, which is the one
            // belonging to the login. One sent later is part of the operation and stays: the trash
            // steps expect it right after LIST.
            if (cmd.verb == "LOGIN" || cmd.verb == "LOGOUT" || (cmd.verb == "CAPABILITY" && out.empty())) continue;
            // Cuts the tag off, so the expected commands do not depend on how the client numbers
            // them.
            out.push_back(l.substr(l.find(' ') + 1));
        }
        return out;
    }

    // `server` is declared before `session`: it is running when the client connects, and it is
    // destroyed last, after the session has closed.
    kelo::test::ImapScriptServer server;
    ImapSession session;
};

std::string fetch_line(std::uint32_t uid, std::string_view flags, std::string_view body) {
    // A complete FETCH answer with a literal, whose length is counted from `body` in bytes.
    // ENVELOPE and BODYSTRUCTURE are there although the command does not ask for them, so the
    // client must cope with items it did not request.
    return "* 1 FETCH (UID " + std::to_string(uid) + " FLAGS (" + std::string(flags) +
           ") INTERNALDATE \"15-Dec-2026 10:00:00 -0300\" ENVELOPE (NIL \"Oi\" NIL NIL NIL NIL NIL NIL NIL NIL) "
           "BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 2 1) BODY[] {" +
           std::to_string(body.size()) + "}\r\n" + std::string(body) + ")\r\n";
}

TEST(MessageOpsWire, FetchCommandsAndOddAnswers) {
    // BODY.PEEK[] reads the message without setting \Seen, so marking as read is a separate STORE
    // that can be left out or refused without losing the message.
    const char* items = "(UID FLAGS INTERNALDATE BODY.PEEK[])";
    // The server gives UIDVALIDITY 9, so 8 is a changed folder and stops after SELECT. A missing
    // value counts as 0: it matches an expected 0 but not 9. In "another message first" the \Seen
    // belongs to UID 4 and must not leak into the summary of UID 5. The literal of 300000000 bytes
    // is only announced, so the client must refuse it by its size.
    struct Case {
        const char* name;
        Server server;
        std::uint32_t expected_validity;
        bool mark;
        std::vector<std::string> commands;
        std::optional<bool> seen;  // none: fails with `error`
        std::string error;
    } cases[] = {
        {"unseen, marked",
         {.fetch_lines = {fetch_line(5, "", "ab")}},
         9,
         true,
         {"SELECT \"INBOX\"", std::string("UID FETCH 5 ") + items, "UID STORE 5 +FLAGS.SILENT (\\Seen)"},
         true},
        {"marking off",
         {.fetch_lines = {fetch_line(5, "", "ab")}},
         9,
         false,
         {"SELECT \"INBOX\"", std::string("UID FETCH 5 ") + items},
         false},
        {"already seen",
         {.fetch_lines = {fetch_line(5, "\\Seen", "ab")}},
         9,
         true,
         {"SELECT \"INBOX\"", std::string("UID FETCH 5 ") + items},
         true},
        {"another message first",
         {.fetch_lines = {"* 2 FETCH (UID 4 FLAGS (\\Seen))\r\n", fetch_line(5, "", "ab")}},
         9,
         false,
         {"SELECT \"INBOX\"", std::string("UID FETCH 5 ") + items},
         false},
        {"no UIDVALIDITY, 0 expected",
         {.uidvalidity_line = "", .fetch_lines = {fetch_line(5, "", "ab")}},
         0,
         false,
         {"SELECT \"INBOX\"", std::string("UID FETCH 5 ") + items},
         false},
        {"no UIDVALIDITY, 9 expected",
         {.uidvalidity_line = ""},
         9,
         true,
         {"SELECT \"INBOX\""},
         std::nullopt,
         kFolderChanged},
        {"changed folder", {}, 8, true, {"SELECT \"INBOX\""}, std::nullopt, kFolderChanged},
        {"only others",
         {.fetch_lines = {"* 2 FETCH (UID 4 FLAGS ())\r\n"}},
         9,
         true,
         {"SELECT \"INBOX\"", std::string("UID FETCH 5 ") + items},
         std::nullopt,
         kMessageMissing},
        // A read-only folder: the message is still shown, unread.
        {"store refused",
         {.fetch_lines = {fetch_line(5, "", "ab")}, .refuse = "UID STORE"},
         9,
         true,
         {"SELECT \"INBOX\"", std::string("UID FETCH 5 ") + items, "UID STORE 5 +FLAGS.SILENT (\\Seen)"},
         false},
        {"past the literal limit",
         {.fetch_lines = {"* 1 FETCH (UID 5 BODY[] {300000000}\r\n"}},
         9,
         false,
         {"SELECT \"INBOX\"", std::string("UID FETCH 5 ") + items},
         std::nullopt,
         kMessageTooLarge},
        // A header of thousands of addresses, say: the line, not the
        // message, is past a limit, and the text says so.
        {"past the line limit",
         {.fetch_lines = {"* 1 FETCH (UID 5 ENVELOPE (NIL \"" + std::string(1100000, 'x') +
                          "\" NIL NIL NIL NIL NIL "
                          "NIL NIL NIL) BODY[] {2}\r\nab)\r\n"}},
         9,
         false,
         {"SELECT \"INBOX\"", std::string("UID FETCH 5 ") + items},
         std::nullopt,
         kMessageLineTooLong},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted s(c.server);
        ASSERT_TRUE(s.session);
        ::testing::internal::CaptureStderr();
        auto r = fetch_full_message(*s.session, "conta-1", "INBOX", c.expected_validity, 5, c.mark, soon());
        auto err = ::testing::internal::GetCapturedStderr();
        // Ends the conversation before the commands are compared; the LOGOUT is left out by
        // commands().
        s.session.reset();
        EXPECT_EQ(s.commands(), c.commands);
        if (c.seen) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(r->summary.seen, *c.seen);
            EXPECT_EQ(r->raw, "ab");
            // The error output must be empty exactly when nothing was refused: a refused STORE
            // does not fail the fetch, so a line there is its only trace besides the unread state.
            EXPECT_EQ(err.empty(), c.server.refuse.empty()) << err;
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, c.error);
            // Only an outdated key costs the message its cached copy.
            const bool stale = c.error == kFolderChanged || c.error == kMessageMissing;
            EXPECT_EQ(r.error().kind == MailErrorKind::Stale, stale);
        }
    }
}

// A NUL in a body travels in the literal and reaches the view, which shows
// it as U+FFFD and goes on after it.
TEST(MessageOpsWire, NulInABodyReachesTheView) {
    using namespace std::literals;
    // The s suffix makes a std::string that knows its length; built from a plain literal it would
    // stop at the NUL. The "d" after \0 is not an octal digit, so the escape ends there.
    const std::string raw = "Subject: nulo\r\n\r\nantes\0depois\r\n"s;
    Scripted s({.fetch_lines = {fetch_line(5, "\\Seen", raw)}});
    ASSERT_TRUE(s.session);
    auto fetched = fetch_full_message(*s.session, "conta-1", "INBOX", 9, 5, false, soon());
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(fetched->raw, raw);
    auto view = build_message_view(fetched->raw, fetched->summary, std::nullopt);
    ASSERT_TRUE(view) << view.error();
    // The literal is split because a hex escape takes as many hex digits as follow it, and the
    // "de" of "depois" would be read as part of \xBD.
    EXPECT_EQ(view->text,
              "antes\xEF\xBF\xBD"
              "depois\r\n");
}

TEST(MessageOpsWire, FolderNamesTravelEncodedAndQuoted) {
    Scripted s({.fetch_lines = {fetch_line(5, "\\Seen", "ab")}});
    ASSERT_TRUE(s.session);
    // The name has an accent, quotes and a backslash: the accent needs modified UTF-7 and the
    // others an escape inside the quoted string.
    ASSERT_TRUE(fetch_full_message(*s.session, "conta-1", "Relatórios \"2026\"\\a", 9, 5, true, soon()));
    // A line break in a folder name would end the SELECT and start a second command, so the name
    // must be refused before anything is sent.
    auto bad = select_checked(*s.session, "Caixa\r\nA1 DELETE INBOX", 9, soon());
    ASSERT_FALSE(bad);
    s.session.reset();
    EXPECT_EQ(s.commands().front(), "SELECT \"Relat&APM-rios \\\"2026\\\"\\\\a\"");
    // The two are SELECT and UID FETCH of the good name. Marking was on, but the message came back
    // already \Seen, so no STORE follows.
    EXPECT_EQ(s.commands().size(), 2u) << "nothing sent for the broken name";
}

TEST(MessageOpsWire, FlagStores) {
    struct Case {
        // No value means the flag is not to be touched, so two empty ones send no STORE and still
        // succeed.
        std::optional<bool> seen, flagged;
        std::string refuse;
        std::vector<std::string> stores;
        bool ok;
    } cases[] = {
        {true, std::nullopt, "", {"UID STORE 5 +FLAGS.SILENT (\\Seen)"}, true},
        {false, true, "", {"UID STORE 5 -FLAGS.SILENT (\\Seen)", "UID STORE 5 +FLAGS.SILENT (\\Flagged)"}, true},
        {std::nullopt, std::nullopt, "", {}, true},
        {false, true, "UID STORE", {"UID STORE 5 -FLAGS.SILENT (\\Seen)"}, false},
    };
    for (const auto& c : cases) {
        Scripted s({.refuse = c.refuse});
        ASSERT_TRUE(s.session);
        auto r = store_flags(*s.session, "INBOX", 9, 5, c.seen, c.flagged, soon());
        s.session.reset();
        EXPECT_EQ(r.has_value(), c.ok);
        auto sent = s.commands();
        ASSERT_FALSE(sent.empty());
        // The folder is selected and checked even when there is nothing to store. In the refused
        // case the \Seen store fails and the \Flagged one is not sent after it.
        EXPECT_EQ(sent.front(), "SELECT \"INBOX\"");
        EXPECT_EQ(std::vector<std::string>(sent.begin() + 1, sent.end()), c.stores);
    }
}

TEST(MessageOpsWire, TrashSteps) {
    // Sorted by path within a role: the unselectable Lixeira comes first.
    const std::vector<Folder> two_trash = {{"INBOX", ""}, {"Lixo", "\\Trash"}, {"Lixeira", "\\Noselect \\Trash"}};
    // Without UIDPLUS the search tells which messages others had marked. From 3 5 8 9 12 our own 5
    // is taken out, and the rest is written as the set 3,8:9,12, unmarked, and marked again after
    // the EXPUNGE. From the trash itself, or with no trash listed, the message is removed for
    // good.
    struct Case {
        const char* name;
        Server server;
        std::string path;
        std::vector<std::string> after_select;
        // True once a COPY has been sent, even a refused one, since running it again could leave
        // two copies. MOVE and the direct removal leave it false.
        bool committed;
        bool ok = true;
    } cases[] = {
        {"move", {.folders = two_trash}, "INBOX", {"UID MOVE 5 \"Lixo\""}, false},
        {"copy without MOVE, UIDPLUS",
         {.folders = two_trash, .caps = "IMAP4rev1 UIDPLUS"},
         "INBOX",
         {"UID COPY 5 \"Lixo\"", "UID STORE 5 +FLAGS.SILENT (\\Deleted)", "UID EXPUNGE 5"},
         true},
        {"copy, neither: others kept",
         {.folders = two_trash, .caps = "IMAP4rev1", .search = "* SEARCH 3 5 8 9 12\r\n"},
         "INBOX",
         {"UID COPY 5 \"Lixo\"", "UID STORE 5 +FLAGS.SILENT (\\Deleted)", "UID SEARCH DELETED",
          "UID STORE 3,8:9,12 -FLAGS.SILENT (\\Deleted)", "EXPUNGE", "UID STORE 3,8:9,12 +FLAGS.SILENT (\\Deleted)"},
         true},
        {"from the trash",
         {.folders = two_trash},
         "Lixo",
         {"UID STORE 5 +FLAGS.SILENT (\\Deleted)", "UID EXPUNGE 5"},
         false},
        {"other case is another folder", {.folders = two_trash}, "LIXO", {"UID MOVE 5 \"Lixo\""}, false},
        {"no trash",
         {.folders = {{"INBOX", ""}}},
         "INBOX",
         {"UID STORE 5 +FLAGS.SILENT (\\Deleted)", "UID EXPUNGE 5"},
         false},
        {"accented trash",
         {.folders = {{"INBOX", ""}, {"Itens Exclu&AO0-dos", "\\Trash"}}},
         "INBOX",
         {"UID MOVE 5 \"Itens Exclu&AO0-dos\""},
         false},
        {"copy refused",
         {.folders = two_trash, .caps = "IMAP4rev1", .refuse = "UID COPY"},
         "INBOX",
         {"UID COPY 5 \"Lixo\""},
         true,
         false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted s(c.server);
        ASSERT_TRUE(s.session);
        RetryMark mark;
        auto r = move_to_trash(*s.session, c.path, 9, 5, mark, soon());
        s.session.reset();
        EXPECT_EQ(r.has_value(), c.ok);
        if (!c.ok) {
            // "recusado" is the text of the script's NO answer, without the [CANNOT] code.
            EXPECT_EQ(r.error().message, "IMAP (entrada): o servidor recusou (recusado).");
        }
        EXPECT_EQ(mark.committed, c.committed);
        auto sent = s.commands();
        // Stops here if a step is missing, since the lines below index three commands and take the
        // rest from the fourth on.
        ASSERT_GE(sent.size(), 3u);
        EXPECT_EQ(sent[0], "LIST \"\" *");
        EXPECT_EQ(sent[1], "CAPABILITY");
        EXPECT_TRUE(sent[2].starts_with("SELECT ")) << sent[2];
        EXPECT_EQ(std::vector<std::string>(sent.begin() + 3, sent.end()), c.after_select);
    }
}

TEST(MessageOpsWire, SentFolderChoice) {
    // In "first selectable" the choice goes by path, not by the order listed: Enviadas comes first
    // but is \Noselect, so Enviados wins over Sent. The expected APPEND ends at the opening brace,
    // which leaves the literal's size out of the comparison.
    struct Case {
        const char* name;
        std::vector<Folder> folders;
        std::string refuse;
        std::string append;  // empty: no APPEND
        // true: a copy was stored; false: there is no Sent folder, which is not an error; none:
        // the call fails.
        std::optional<bool> stored;
    } cases[] = {
        {"first selectable",
         {{"INBOX", ""}, {"Sent", "\\Sent"}, {"Enviados", "\\Sent"}, {"Enviadas", "\\Noselect \\Sent"}},
         "",
         "APPEND \"Enviados\" (\\Seen) {",
         true},
        {"accented", {{"Correio Enviado &AOc-", "\\Sent"}}, "", "APPEND \"Correio Enviado &AOc-\" (\\Seen) {", true},
        {"none", {{"INBOX", ""}, {"Lixeira", "\\Trash"}}, "", "", false},
        {"listing fails", {{"Sent", "\\Sent"}}, "LIST", "", std::nullopt},
        {"append refused", {{"Sent", "\\Sent"}}, "APPEND", "APPEND \"Sent\" (\\Seen) {", std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted s({.folders = c.folders, .refuse = c.refuse});
        ASSERT_TRUE(s.session);
        RetryMark mark;
        auto r = append_to_sent(*s.session, "Subject: x\r\n\r\noi\r\n", mark, soon());
        s.session.reset();
        if (c.stored) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(*r, *c.stored);
        } else {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().message.starts_with("IMAP (entrada): ")) << r.error().message;
        }
        auto sent = s.commands();
        EXPECT_EQ(sent.front(), "LIST \"\" *");
        // starts_with("") is true for any command, so the cases that expect no APPEND need the
        // extra check for an empty string.
        const bool appended = sent.size() > 1 && sent[1].starts_with(c.append) && !c.append.empty();
        EXPECT_EQ(appended, !c.append.empty()) << (sent.size() > 1 ? sent[1] : "");
        // The mark follows the APPEND being sent, not its success: a refused one sets it, while a
        // failed LIST leaves it clear because nothing could have been stored yet.
        EXPECT_EQ(mark.committed, !c.append.empty());
    }
}

}  // namespace
