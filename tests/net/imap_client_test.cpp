// The IMAP client against a real Dovecot on loopback ports (TLS, STARTTLS,
// plain; LOGIN, XOAUTH2; LIST, STATUS, EXAMINE, FETCH; IDLE after an APPEND
// from a second session) and against a scripted server for what Dovecot
// cannot be made to do.
#include <gtest/gtest.h>

#include <thread>

#include "core/cancel.h"
#include "fakes/dovecot_suite.h"
#include "fakes/imap_script_server.h"
#include "fakes/scoped_env.h"
#include "fakes/tls_ca.h"
#include "net/imap/client.h"
#include "net/tcp_stream.h"
#include "net/tls_stream.h"
#include "text/base64.h"

using namespace kelo::net;
using namespace kelo::net::imap;
using kelo::test::DovecotServer;

namespace {

// The deadline is worked out anew on each call, so every operation gets its own 20 seconds. A
// value stored once and passed to several calls would have them share one budget. The steady clock
// keeps it unaffected by changes to the wall clock.
Deadline soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(20); }

// Failure is recorded with EXPECT because the ASSERT macros return from the function without a
// value and so cannot be used here. The caller then gets a null pointer in place of a stream. Pass
// a cancel token when a test must break off a wait from another thread.
std::unique_ptr<ByteStream> tcp(int port, kelo::CancelPtr cancel = nullptr) {
    auto s = TcpStream::connect("127.0.0.1", static_cast<std::uint16_t>(port), soon(), std::move(cancel));
    EXPECT_TRUE(s) << (s ? "" : s.error().message);
    return s ? std::move(*s) : nullptr;
}

class ImapDovecot : public kelo::test::DovecotSuite {
protected:
    // A client on the plain port, greeting read.
    std::unique_ptr<Client> plain_client() {
        auto c = std::make_unique<Client>(tcp(server_->imap_port()));
        EXPECT_TRUE(c->read_greeting(soon()));
        return c;
    }
    // Builds on plain_client, so the greeting is already consumed when LOGIN is sent. A failed
    // login marks the test failed but still returns the client.
    std::unique_ptr<Client> logged_in() {
        auto c = plain_client();
        auto ok = c->login(DovecotServer::kUser, DovecotServer::kPassword, soon());
        EXPECT_TRUE(ok) << (ok ? "" : ok.error().message);
        return c;
    }
};

TEST_F(ImapDovecot, LogsInOverTlsStartTlsAndPlain) {
    // TLS from the first byte, by address and by name.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        auto stream = TcpStream::connect(host, static_cast<std::uint16_t>(server_->imaps_port()), soon());
        ASSERT_TRUE(stream);
        // The host serves twice: as the address to connect to and as the name the certificate must
        // carry. Both spellings therefore have to be in the test certificate.
        auto tls = (*stream)->start_tls(host, soon());
        ASSERT_TRUE(tls) << tls.error().message;
        Client c(std::move(*tls));
        ASSERT_TRUE(c.read_greeting(soon()));
        EXPECT_TRUE(c.is_tls());
        EXPECT_TRUE(c.login(DovecotServer::kUser, DovecotServer::kPassword, soon())) << host;
    }
    // STARTTLS on the plain port.
    auto c = plain_client();
    // The handshake needs the name passed in again, since the client was built from a bare stream
    // and knows no host.
    auto up = c->starttls("127.0.0.1", soon());
    ASSERT_TRUE(up) << up.error().message;
    EXPECT_TRUE(c->is_tls());
    EXPECT_TRUE(c->login(DovecotServer::kUser, DovecotServer::kPassword, soon()));
    // Plain.
    auto p = plain_client();
    EXPECT_FALSE(p->is_tls());
    EXPECT_TRUE(p->login(DovecotServer::kUser, DovecotServer::kPassword, soon()));
}

TEST_F(ImapDovecot, TlsRefusesAnUntrustedOrMismatchedServer) {
    // The certificate names 127.0.0.1 and localhost only.
    auto stream = TcpStream::connect("127.0.0.1", static_cast<std::uint16_t>(server_->imaps_port()), soon());
    ASSERT_TRUE(stream);
    // The test CA is still trusted at this point, so the name is the one thing that can make this
    // handshake fail. Changing the trust store first would hide which check refused it.
    auto wrong_name = (*stream)->start_tls("mail.example.com", soon());
    ASSERT_FALSE(wrong_name);
    EXPECT_EQ(wrong_name.error().kind, IoError::Kind::Tls);
    // Without the test CA in the trust store.
    env_.set("SSL_CERT_FILE", "/nonexistent");
    // Both variables are redirected, because OpenSSL looks in a certificate file and in a
    // directory; leaving one alone could let a certificate be found there.
    env_.set("SSL_CERT_DIR", "/nonexistent");
    auto again = TcpStream::connect("127.0.0.1", static_cast<std::uint16_t>(server_->imaps_port()), soon());
    ASSERT_TRUE(again);
    auto untrusted = (*again)->start_tls("127.0.0.1", soon());
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, IoError::Kind::Tls);
    // TLS spoken to the plain port fails as TLS.
    env_.set("SSL_CERT_FILE", kelo::test::shared_test_ca().ca_file);
    // The CA file is back in place before this connection, so a missing trust anchor cannot be the
    // cause of the failure. What fails is the handshake itself, as the port answers with an IMAP
    // greeting instead of TLS records.
    auto plain = TcpStream::connect("127.0.0.1", static_cast<std::uint16_t>(server_->imap_port()), soon());
    ASSERT_TRUE(plain);
    auto mismatch = (*plain)->start_tls("127.0.0.1", soon());
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().kind, IoError::Kind::Tls);
}

// Two error kinds are told apart: No means the server received the command and turned it down,
// Refused means the client would not send it. In both cases the message must not repeat the
// password, since error texts may be shown or logged.
TEST_F(ImapDovecot, LoginFailuresAreKeptApart) {
    auto c = plain_client();
    auto wrong = c->login(DovecotServer::kUser, "errada", soon());
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, Error::Kind::No);
    EXPECT_EQ(wrong.error().message.find("errada"), std::string::npos);
    // A CRLF inside the password would end the LOGIN line early and make "A9 LOGOUT" a command of
    // its own. The noop below would not succeed on a session that had been logged out.
    auto broken = c->login(DovecotServer::kUser, "linha\r\nA9 LOGOUT", soon());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, Error::Kind::Refused);
    EXPECT_EQ(broken.error().message.find("LOGOUT"), std::string::npos);
    // Nothing was sent: the session still answers.
    EXPECT_TRUE(c->noop(soon()));
}

TEST_F(ImapDovecot, Xoauth2WithInitialResponse) {
    // Builds a callback that owns its copy of the response and gives it out at most once. The
    // first call returns it if the challenge is empty; that call clears the copy whatever the
    // challenge was, so later calls return an empty string.
    auto answer_once = [](std::string resp) {
        return [resp](std::string_view challenge) mutable {
            std::string out = challenge.empty() ? resp : std::string();
            resp.clear();
            return out;
        };
    };
    for (const auto& [token, ok] : {std::pair{kGoodToken, true}, std::pair{"vencido", false}}) {
        auto c = plain_client();
        // The literal is split after \x01 because a hex escape takes in as many hex digits as
        // follow. Written in one piece, the "a" of "auth" would become part of the escape and the
        // separator byte would be lost.
        std::string raw = std::string("user=ana\x01") + "auth=Bearer " + token + "\x01\x01";
        // The same bytes go in twice: base64-encoded as the initial response on the command line,
        // and raw to the callback in case the server asks with an empty challenge.
        auto done = c->authenticate("XOAUTH2 " + kelo::text::base64_encode(raw), answer_once(raw), soon());
        EXPECT_EQ(done.has_value(), ok) << token;
        if (!ok) {
            EXPECT_EQ(done.error().kind, Error::Kind::No);
        }
    }
}

TEST_F(ImapDovecot, ListsFoldersAndReadsAPageOfInbox) {
    auto c = logged_in();
    auto folders = c->list("", "*", soon());
    ASSERT_TRUE(folders);
    std::map<std::string, std::vector<std::string>> attrs;
    // The list is turned into a map by name, so the checks on INBOX and Sent do not depend on the
    // order in which the server lists its folders.
    for (const auto& f : *folders) attrs[f.mailbox] = f.attributes;
    ASSERT_TRUE(attrs.contains("INBOX") && attrs.contains("Sent"));
    EXPECT_NE(std::find(attrs["Sent"].begin(), attrs["Sent"].end(), "\\Sent"), attrs["Sent"].end());
    EXPECT_EQ((*folders)[0].delimiter, '/');

    // A folder with an accented name, created and listed in modified UTF-7.
    Command create("CREATE");
    // "&APM-" is the letter ó: U+00F3 is the bits 00000000 11110011, which in groups of six,
    // padded with two zeros, are 0, 15 and 12, the base64 letters A, P and M. The client is given
    // the encoded form and passes it on as a plain string.
    create.string("Relat&APM-rios");
    ASSERT_TRUE(c->run(create, soon()));
    auto st = c->status("Relat&APM-rios", "(MESSAGES UNSEEN UIDNEXT)", soon());
    ASSERT_TRUE(st);
    EXPECT_EQ(st->items.at("MESSAGES"), 0u);

    // The messages are put in place before EXAMINE, so its count includes them. The loop index
    // goes into the subject, the minute of the date and the Message-ID, which lets the check
    // further down recognise the first one as m0.
    for (int i = 0; i < 3; ++i)
        server_->drop_message(
            "From: Jo\xc3\xa3o <joao@exemplo.com.br>\r\nTo: ana@exemplo.com.br\r\nSubject: "
            "=?UTF-8?Q?Relat=C3=B3rio?= " +
            std::to_string(i) + "\r\nDate: Tue, 1 Dec 2026 10:0" + std::to_string(i) + ":00 -0300\r\nMessage-ID: <m" +
            std::to_string(i) + "@exemplo>\r\n\r\nCorpo da mensagem " + std::to_string(i) + "\r\n");
    auto box = c->examine("INBOX", soon());
    ASSERT_TRUE(box);
    // A lower bound, because other tests may add to the INBOX. The m0 check below is stricter: it
    // needs this test's first message to head the mailbox.
    EXPECT_GE(box->exists, 3u);
    EXPECT_TRUE(box->uidvalidity && box->uidnext);
    // With false the set is read as message sequence numbers, so "1:*" covers the whole mailbox.
    // ChangesMessagesByUid passes true along with a UID.
    auto page = c->fetch("1:*", "(UID FLAGS ENVELOPE BODYSTRUCTURE RFC822.SIZE)", false, soon());
    ASSERT_TRUE(page);
    ASSERT_GE(page->size(), 3u);
    const auto& first = (*page)[0];
    // These parts are optional in a fetched item, so their presence is asserted before they are
    // dereferenced.
    ASSERT_TRUE(first.uid && first.envelope && first.body);
    EXPECT_EQ(*first.envelope->message_id, "<m0@exemplo>");
    EXPECT_EQ(*first.envelope->from[0].host, "exemplo.com.br");
    auto uids = c->uid_search("ALL", soon());
    ASSERT_TRUE(uids);
    EXPECT_EQ(uids->size(), page->size());
    EXPECT_TRUE(c->logout(soon()));
}

TEST_F(ImapDovecot, IdleSeesAnAppendFromASecondSession) {
    auto watcher = logged_in();
    // A mailbox has to be selected before IDLE, since the server reports new messages for the
    // selected mailbox.
    ASSERT_TRUE(watcher->select("INBOX", soon()));
    // Capabilities are asked for after the login, because a server may announce a different set
    // once the user is authenticated.
    ASSERT_TRUE(watcher->capability(soon()));
    ASSERT_TRUE(watcher->has_capability("IDLE"));
    // IDLE must be running before the second session appends. If the message came first, its
    // EXISTS could be delivered ahead of the idle and the loop below would wait for nothing.
    ASSERT_TRUE(watcher->idle_start(soon()));

    auto writer = logged_in();
    Command append("APPEND");
    append.string("INBOX").string("Subject: novidade\r\nFrom: b@exemplo\r\n\r\nol\xc3\xa1\r\n");
    auto appended = writer->run(append, soon());
    ASSERT_TRUE(appended) << appended.error().message;

    bool saw_exists = false;
    // EXISTS need not be the first thing the server reports, so up to five responses are read.
    // Each wait has a deadline of its own.
    for (int i = 0; i < 5 && !saw_exists; ++i) {
        auto u = watcher->idle_wait(soon());
        ASSERT_TRUE(u);
        // There are two layers to check: u tells whether the wait succeeded, and the optional
        // inside it tells whether a response came.
        ASSERT_TRUE(u->has_value());
        saw_exists = (*u)->kind == Untagged::Kind::Exists;
    }
    EXPECT_TRUE(saw_exists);
    // IDLE holds the connection until it is ended, so idle_done has to come before the next
    // command.
    EXPECT_TRUE(watcher->idle_done(soon()));
    EXPECT_TRUE(watcher->noop(soon()));
}

// What a scripted server does that a real one is not made to do.
TEST(ImapScripted, GreetingsStartTlsAndStalls) {
    kelo::test::ScopedEnv env;
    env.set("SSL_CERT_FILE", kelo::test::shared_test_ca().ca_file);

    // Each case pairs the two ends of one connection: script plays the server, check drives the
    // client. An ASSERT inside check returns from that lambda alone, so the loop still runs the
    // cases that follow.
    struct Case {
        const char* name;
        kelo::test::ImapScript script;
        std::function<void(Client&)> check;
    };
    const Case cases[] = {
        {"BYE as the greeting is read as a response", [](auto& c) { c.send("* BYE too busy\r\n"); },
         [](Client& c) {
             auto g = c.read_greeting(soon());
             // A BYE is a well-formed greeting, so reading it succeeds and the caller has to look
             // at the status. The refusal shows up as Closed on the next command.
             ASSERT_TRUE(g);
             EXPECT_EQ(std::get<Untagged>(*g).status.status, Status::Bye);
             EXPECT_EQ(c.noop(soon()).error().kind, Error::Kind::Closed);
         }},
        {"closed before the greeting", [](auto& c) { c.close(); },
         [](Client& c) { EXPECT_EQ(c.read_greeting(soon()).error().kind, Error::Kind::Closed); }},
        {"a banner of another protocol", [](auto& c) { c.send("SSH-2.0-OpenSSH_9.2\r\n"); },
         [](Client& c) { EXPECT_EQ(c.read_greeting(soon()).error().kind, Error::Kind::Parse); }},
        {"STARTTLS answered NO",
         [](auto& c) {
             c.send("* OK hi\r\n");
             auto l = c.read_line();
             // A completion must carry the tag of the command it answers. The script takes the
             // text up to the first space of the line it read, so "A0001 STARTTLS" gives "A0001",
             // and no tag is fixed in the script.
             c.send(l->substr(0, l->find(' ')) + " NO not here\r\n");
         },
         [](Client& c) {
             ASSERT_TRUE(c.read_greeting(soon()));
             auto r = c.starttls("127.0.0.1", soon());
             ASSERT_FALSE(r);
             EXPECT_EQ(r.error().kind, Error::Kind::No);
             EXPECT_EQ(r.error().message, "not here");
         }},
        {"bytes after the STARTTLS OK fail the connection",
         [](auto& c) {
             c.send("* OK hi\r\n");
             auto l = c.read_line();
             // The EXISTS line goes out in clear text together with the OK, before any handshake.
             // Were it kept and read later, bytes sent without encryption would count as part of
             // the encrypted session, so the client must give up with Parse instead.
             c.send(l->substr(0, l->find(' ')) + " OK go\r\n* 1 EXISTS\r\n");
         },
         [](Client& c) {
             ASSERT_TRUE(c.read_greeting(soon()));
             auto r = c.starttls("127.0.0.1", soon());
             ASSERT_FALSE(r);
             EXPECT_EQ(r.error().kind, Error::Kind::Parse);
             EXPECT_FALSE(c.is_tls());
         }},
        {"STARTTLS then TLS",
         [](auto& c) {
             c.send("* OK hi\r\n");
             auto l = c.read_line();
             c.send(l->substr(0, l->find(' ')) + " OK go\r\n");
             if (!c.start_tls()) return;
             // This line is read through TLS, so the noop succeeds only if both ends switched at
             // the same byte.
             auto n = c.read_line();
             c.send(n->substr(0, n->find(' ')) + " OK fine\r\n");
         },
         [](Client& c) {
             ASSERT_TRUE(c.read_greeting(soon()));
             ASSERT_TRUE(c.starttls("127.0.0.1", soon()));
             EXPECT_TRUE(c.noop(soon()));
         }},
        {"a synchronising literal waits for the continuation",
         [](auto& c) {
             c.send("* OK hi\r\n");
             auto l = c.read_line();  // "A0001 LOGIN {5}"
             // If the client did not announce a literal, the script ends here without a completion
             // and the login check fails.
             if (!l || l->find("{5}") == std::string::npos) return;
             c.send("+ go\r\n");
             // The continuation has to be sent before this read: the client holds back the literal
             // until it sees the "+", so reading first would leave both ends waiting.
             auto rest = c.read_line();  // the 5 bytes, then " pass"
             c.send(l->substr(0, l->find(' ')) + " OK in\r\n");
         },
         [](Client& c) {
             ASSERT_TRUE(c.read_greeting(soon()));
             // The é takes two bytes in UTF-8, so the four letters of the name make the {5} that
             // the script looks for. The literal length counts bytes, not characters.
             EXPECT_TRUE(c.login("jos\xc3\xa9", "pass", soon()));
         }},
        {"an XOAUTH2 error challenge gets an empty line",
         [](auto& c) {
             c.send("* OK hi\r\n");
             auto l = c.read_line();
             // The script passes over the initial response and sends an empty challenge, to which
             // the callback must supply the response itself.
             c.send("+\r\n");
             auto first = c.read_line();
             c.send("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n");
             auto second = c.read_line();
             // The verdict depends on both answers: the first must have content and the second
             // must be empty. Otherwise the script says BAD, and the check for No below fails.
             c.send(l->substr(0, l->find(' ')) + (second && second->empty() && first && !first->empty()
                                                      ? " NO [AUTHENTICATIONFAILED] bad token\r\n"
                                                      : " BAD wrong answers\r\n"));
         },
         [](Client& c) {
             ASSERT_TRUE(c.read_greeting(soon()));
             std::string resp =
                 "user=a\x01"
                 "auth=Bearer t\x01\x01";
             auto r = c.authenticate(
                 "XOAUTH2 " + kelo::text::base64_encode(resp),
                 [&](std::string_view ch) {
                     // The response is given for the empty challenge and then cleared, so the
                     // later challenge, which is not empty, is answered with an empty line. That
                     // line lets the server finish with its tagged NO.
                     std::string out = ch.empty() ? resp : "";
                     resp.clear();
                     return out;
                 },
                 soon());
             ASSERT_FALSE(r);
             EXPECT_EQ(r.error().kind, Error::Kind::No);
             EXPECT_EQ(r.error().code->name, "AUTHENTICATIONFAILED");
         }},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        kelo::test::ImapScriptServer server(tc.script);
        // Declared after the server, the client is destroyed first, so its connection closes
        // before the server is torn down at the end of each round.
        Client c(tcp(server.port()));
        tc.check(c);
    }
}

TEST(ImapScripted, CancelEndsAWaitAtOnceAndDeadlinesEndStalls) {
    // The server never answers NOOP or continues IDLE.
    kelo::test::ImapScriptServer server([](auto& c) {
        c.send("* OK hi\r\n");
        // The connection stays open and silent, so the client meets a stall. If the script
        // returned here, the client could see a closed connection instead of Cancelled or
        // TimedOut.
        c.wait_for_close(std::chrono::seconds(30));
    });
    auto cancel = kelo::CancelToken::make();
    Client c(tcp(server.port(), cancel));
    ASSERT_TRUE(c.read_greeting(soon()));
    std::thread canceller([&] {
        // The pause gives idle_start time to get into its wait, so that the cancel has something
        // to interrupt.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancel->cancel();
    });
    // With an hour to go, the deadline cannot be what ends the wait; a return within the test's
    // lifetime has to come from the cancel.
    auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
    auto r = c.idle_start(far);
    // The join must stay ahead of the ASSERT. A failed ASSERT returns from the test, and
    // destroying a thread that is still joinable terminates the whole program.
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Error::Kind::Cancelled);

    Client d(tcp(server.port()));
    ASSERT_TRUE(d.read_greeting(soon()));
    // The deadline has already passed when noop looks at it, so the timeout is tested without
    // waiting. This client has no cancel token, which leaves TimedOut as the outcome.
    auto n = d.noop(std::chrono::steady_clock::now());
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind, Error::Kind::TimedOut);
}

TEST(ImapScripted, ConnectFailuresAreClassified) {
    // Starts a server just to learn a free port, then lets it be destroyed on return. With nothing
    // listening there any more, the system refuses the connection.
    auto refused_port = [] {
        kelo::test::ImapScriptServer s([](auto&) {});
        return s.port();
    }();
    auto refused = TcpStream::connect("127.0.0.1", static_cast<std::uint16_t>(refused_port), soon());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, IoError::Kind::Refused);
    // The .invalid top-level domain is reserved and never resolves, so the result does not depend
    // on the network the test runs on.
    auto unknown = TcpStream::connect("nao-existe.invalid", 993, soon());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, IoError::Kind::NameNotFound);
    // This address is from a range reserved for documentation. connect_loopback has to turn down
    // an address that is not loopback.
    auto not_local = TcpStream::connect_loopback("192.0.2.1", 143, soon());
    ASSERT_FALSE(not_local);
    EXPECT_EQ(not_local.error().kind, IoError::Kind::Other);
}

}  // namespace

namespace {

// Appends, flags, copies, moves and expunges against the real server, in
// folders of their own (other tests read the INBOX).
TEST_F(ImapDovecot, ChangesMessagesByUid) {
    auto c = logged_in();
    // The text is chosen to catch changes on the way: two-byte characters, CRLF line ends and a
    // line with a single dot. The literal is split because the "a" after \xA7 would otherwise be
    // read as a hex digit.
    const std::string message =
        "From: a@x.com\r\nSubject: Mudan\xC3\xA7"
        "as\r\n\r\ncorpo\r\n.\r\nfim\r\n";
    auto appended = c->append("Junk", "(\\Seen)", message, soon());
    ASSERT_TRUE(appended) << appended.error().message;
    ASSERT_TRUE(appended->status.code);
    EXPECT_EQ(appended->status.code->name, "APPENDUID");
    ASSERT_TRUE(c->append("Junk", "", "Subject: dois\r\n\r\nx\r\n", soon()));

    ASSERT_TRUE(c->select("Junk", soon()));
    auto all = c->uid_search("ALL", soon());
    ASSERT_TRUE(all);
    // The count is exact, so Junk must be empty when this test starts.
    ASSERT_EQ(all->size(), 2u);
    // UIDs grow in the order of arrival, so the first number belongs to the message appended as
    // \Seen and the second to "dois".
    const std::string first = std::to_string((*all)[0]), second = std::to_string((*all)[1]);
    auto seen = c->uid_search("SEEN", soon());
    EXPECT_EQ(*seen, std::vector<std::uint32_t>{(*all)[0]});

    // The .SILENT form asks the server not to send the new flags back, so the change is confirmed
    // by a search.
    ASSERT_TRUE(c->uid_store(second, "+FLAGS.SILENT (\\Flagged)", soon()));
    EXPECT_EQ(*c->uid_search("FLAGGED", soon()), std::vector<std::uint32_t>{(*all)[1]});
    // PEEK reads the message without setting \Seen. The empty section name stands for the whole
    // message, which is why it is looked up under "" below.
    auto body = c->fetch(first, "(BODY.PEEK[])", true, soon());
    ASSERT_TRUE(body && body->size() == 1);
    EXPECT_EQ((*body)[0].sections.at(""), message) << "the literal arrives byte for byte";

    ASSERT_TRUE(c->uid_copy(first, "Archive", soon()));
    ASSERT_TRUE(c->uid_move(second, "Drafts", soon()));
    // The copy left its original in Junk while the move took its message away, so of the two just
    // the first remains.
    EXPECT_EQ(c->uid_search("ALL", soon())->size(), 1u);
    ASSERT_TRUE(c->uid_store(first, "+FLAGS.SILENT (\\Deleted)", soon()));
    // UID EXPUNGE removes messages that are both marked \Deleted and in the given set, so the flag
    // has to be stored first. The plain expunge below then runs on an empty folder and must still
    // succeed.
    ASSERT_TRUE(c->uid_expunge(first, soon()));
    EXPECT_TRUE(c->uid_search("ALL", soon())->empty());
    EXPECT_TRUE(c->expunge(soon()));

    auto archive = c->status("Archive", "(MESSAGES)", soon());
    auto drafts = c->status("Drafts", "(MESSAGES)", soon());
    ASSERT_TRUE(archive && drafts);
    EXPECT_GE(archive->items.at("MESSAGES"), 1u);
    EXPECT_GE(drafts->items.at("MESSAGES"), 1u);
    EXPECT_FALSE(c->append("Junk\r\nX", "", "x", soon())) << "a mailbox with a line break is refused";
}

// FETCH answers the client cannot read whole, from a server that sends
// them to one FETCH, then a NOOP to show the stream is still in step.
TEST(ImapScripted, FetchEachTakesUnreadableAnswersOnlyWhenAsked) {
    const FrameLimits small{.max_line = 4096, .max_literal = 1 << 20, .max_response = 1 << 20};
    // The parentheses balance, 100 opened and 1 + 99 closed, so the nesting depth is the one thing
    // wrong with this answer.
    const std::string deep =
        std::string(100, '(') + "\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)" + std::string(99, ')');
    const std::string addresses = [] {
        std::string a;
        // An entry is 21 characters plus the digits of i, so the 400 entries come to 8,400 + 1,090
        // = 9,490 bytes, more than twice the 4,096 allowed for a line.
        for (int i = 0; i < 400; ++i) a += "(NIL NIL \"c" + std::to_string(i) + "\" \"x.com\")";
        return a;
    }();
    struct Case {
        const char* name;
        std::string answers;                                  // before the tagged OK
        std::vector<std::pair<std::uint32_t, bool>> partial;  // (uid, unreadable) of each answer
        std::optional<FrameLimit> strict;                     // how Fail ends, when not Parse
    };
    // In the first case the literal holds "A0001 OK sim" and CRLF, 14 bytes in all. A client that
    // skipped the rest of the answer line by line, without counting off the literal, would take it
    // for the tagged completion and fall out of step.
    const Case cases[] = {
        {"a line past the limit, with a literal that looks like the end in its rest",
         "* 1 FETCH (UID 7 FLAGS (\\Seen) ENVELOPE (NIL \"Oi\" NIL NIL NIL (" + addresses +
             ") NIL NIL NIL NIL) BODY[] {14}\r\nA0001 OK sim\r\n)\r\n* 2 FETCH (UID 8 FLAGS ())\r\n",
         {{7, true}, {8, false}},
         FrameLimit::Line},
        {"too deep",
         "* 1 FETCH (UID 7 BODYSTRUCTURE " + deep + " FLAGS ())\r\n* 2 FETCH (UID 8 FLAGS ())\r\n",
         {{7, true}, {8, false}},
         std::nullopt},
        {"plain answers", "* 1 FETCH (UID 7 FLAGS ())\r\n", {{7, false}}, std::nullopt},
    };
    for (const auto& tc : cases) {
        for (auto mode : {Client::Unreadable::Partial, Client::Unreadable::Fail}) {
            SCOPED_TRACE(std::string(tc.name) + (mode == Client::Unreadable::Partial ? " (partial)" : " (fail)"));
            kelo::test::ImapScriptServer server([&](auto& c) {
                c.send("* OK hi\r\n");
                // The loop serves commands until the client closes. Lines with FETCH get the
                // case's answers ahead of the completion; others, such as the NOOP, get the
                // completion alone.
                while (auto l = c.read_line()) {
                    auto tag = l->substr(0, l->find(' '));
                    c.send((l->find("FETCH") != std::string::npos ? tc.answers : "") + tag + " OK feito\r\n");
                }
            });
            Client c(tcp(server.port()), small);
            ASSERT_TRUE(c.read_greeting(soon()));
            std::vector<std::pair<std::uint32_t, bool>> got;
            auto done = c.fetch_each(
                "1:2", "(UID FLAGS)", false, [&](FetchItem&& f) { got.emplace_back(f.uid.value_or(0), f.unreadable); },
                soon(), mode);
            // Partial mode must succeed in every case. Fail mode succeeds just for "plain
            // answers", the one case with a single expected entry, so the size of partial tells it
            // apart.
            if (mode == Client::Unreadable::Partial || tc.partial.size() == 1) {
                ASSERT_TRUE(done) << done.error().message;
                const decltype(got) plain{{7, false}};
                EXPECT_EQ(got, mode == Client::Unreadable::Partial ? tc.partial : plain);
                EXPECT_TRUE(c.noop(soon()));
            } else {
                ASSERT_FALSE(done);
                // A broken size limit is reported as TooLarge along with the limit that was hit,
                // while excessive nesting counts as Parse.
                EXPECT_EQ(done.error().kind, tc.strict ? Error::Kind::TooLarge : Error::Kind::Parse);
                if (tc.strict) {
                    EXPECT_EQ(done.error().limit, *tc.strict);
                }
            }
        }
    }
    // The rest of a long answer is read past up to the response limit only.
    kelo::test::ImapScriptServer endless([](auto& c) {
        c.send("* OK hi\r\n");
        // 2 << 20 is 2 MiB of one answer that never ends, against a response limit of 1 MiB.
        // Partial mode gets past the line limit, but this one must stop it. The script then keeps
        // the connection open, so that the error is not Closed.
        if (c.read_line()) c.send("* 1 FETCH (UID 7 X " + std::string(2 << 20, 'x'));
        c.wait_for_close();
    });
    Client c(tcp(endless.port()), small);
    ASSERT_TRUE(c.read_greeting(soon()));
    auto done = c.fetch_each(
        "1", "(UID)", false, [](FetchItem&&) {}, soon(), Client::Unreadable::Partial);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, Error::Kind::TooLarge);
    EXPECT_EQ(done.error().limit, FrameLimit::Response);
}

}  // namespace

namespace {

// A server that sends a flood of untagged responses ahead of each answer:
// 20,000 EXISTS and RECENT interleaved with 3,000 other lines before NOOP,
// EXAMINE and the IDLE continuation, and twenty LIST entries of 1 MiB each
// before the LIST completion.
TEST(ImapScripted, UntaggedFloodsKeepTheLastCountsAndABoundedRest) {
    constexpr std::uint32_t kCounts = 20'000;
    constexpr std::size_t kOthers = 3'000, kBigNames = 20, kBigName = 1u << 20;
    const std::string flood = [&] {
        std::string out;
        for (std::uint32_t i = 1; i <= kCounts; ++i) {
            out += "* " + std::to_string(i) + " EXISTS\r\n* " + std::to_string(i) + " RECENT\r\n";
            // Every fifth step adds one other line until 3,000 are out: i = 5 gives an EXPUNGE, i
            // = 10 an OK, and the last comes at i = 15,000. The counts go on alone up to 20,000,
            // so the newest ones arrive well after the bound on the others is reached.
            if (i % 5 == 0 && i / 5 <= kOthers) out += i % 10 == 0 ? "* OK ainda aqui\r\n" : "* 1 EXPUNGE\r\n";
        }
        return out;
    }();
    kelo::test::ImapScriptServer server([&](auto& c) {
        c.send("* OK hi\r\n");
        // DONE carries no tag, so the tag of the IDLE command is remembered here for its
        // completion.
        std::string idle;
        while (auto l = c.read_line()) {
            auto tag = l->substr(0, l->find(' '));
            if (l->ends_with(" IDLE")) {
                idle = tag;
                c.send(flood + "+ idling\r\n");
            } else if (*l == "DONE") {
                c.send(idle + " OK idle feito\r\n");
            } else if (l->find(" LIST ") != std::string::npos) {
                for (std::size_t i = 0; i < kBigNames; ++i)
                    c.send("* LIST () \"/\" {" + std::to_string(kBigName) + "}\r\n" + std::string(kBigName, 'a') +
                           "\r\n");
                c.send(tag + " OK\r\n");
            } else {
                c.send(flood + tag + " OK feito\r\n");
            }
        }
    });
    Client c(tcp(server.port()));
    ASSERT_TRUE(c.read_greeting(soon()));
    auto counted = [](const std::vector<Untagged>& all, Untagged::Kind kind) {
        return std::ranges::count_if(all, [&](const Untagged& u) { return u.kind == kind; });
    };
    // Finds the first response of the kind, or gives 0 if there is none. It can stand for the last
    // one sent because check_flood also requires that exactly one was kept.
    auto last_of = [](const std::vector<Untagged>& all, Untagged::Kind kind) {
        auto it = std::ranges::find_if(all, [&](const Untagged& u) { return u.kind == kind; });
        return it == all.end() ? 0u : it->number;
    };
    auto check_flood = [&](const std::vector<Untagged>& kept) {
        // The bound applies to the other lines; the newest EXISTS and the newest RECENT are kept
        // on top of it, hence the 2.
        EXPECT_EQ(kept.size(), kMaxKeptUntagged + 2);
        EXPECT_EQ(counted(kept, Untagged::Kind::Exists), 1);
        EXPECT_EQ(counted(kept, Untagged::Kind::Recent), 1);
        EXPECT_EQ(last_of(kept, Untagged::Kind::Exists), kCounts);
        EXPECT_EQ(last_of(kept, Untagged::Kind::Recent), kCounts);
    };

    auto noop = c.noop(soon());
    ASSERT_TRUE(noop) << noop.error().message;
    check_flood(noop->untagged);
    // Dropped counts the other lines beyond the bound. The 19,999 older values of each count were
    // replaced, not dropped, and must not show up here.
    EXPECT_EQ(noop->dropped, kOthers - kMaxKeptUntagged);

    auto box = c.examine("INBOX", soon());
    ASSERT_TRUE(box) << box.error().message;
    EXPECT_EQ(box->exists, kCounts);

    // Each entry is within the frame limits; the kept ones stay within the byte bound.
    auto list = c.run(Command("LIST").raw("\"\"").raw("*"), soon());
    ASSERT_TRUE(list) << list.error().message;
    std::size_t kept_bytes = 0;
    for (const auto& u : list->untagged) kept_bytes += u.list ? u.list->mailbox.size() : 0;
    EXPECT_EQ(list->untagged.size(), 15u);  // 16 MiB hold fifteen entries of 1 MiB and their framing
    EXPECT_LE(kept_bytes, kMaxKeptUntaggedBytes);
    // Nothing may vanish unrecorded: the 15 entries kept and the 5 dropped make up the 20 sent.
    EXPECT_EQ(list->untagged.size() + list->dropped, kBigNames);

    // What arrives ahead of the continuation is handed back by idle_start under the same bound, so
    // a caller does not miss the counts sent in that gap.
    auto before = c.idle_start(soon());
    ASSERT_TRUE(before) << before.error().message;
    check_flood(*before);
    EXPECT_TRUE(c.idle_done(soon()));
    EXPECT_TRUE(c.noop(soon()));
}

// The answer a command asked for is never cut by that bound: a server with
// thousands of folders lists them all, and a search with thousands of
// SEARCH lines gives every number.
TEST(ImapScripted, LongAnswersAreNotCutByTheBoundOnOtherResponses) {
    // Three times the bound, so a client that applied it to the requested answer would return too
    // few entries.
    constexpr std::size_t kMany = 3 * kMaxKeptUntagged;
    kelo::test::ImapScriptServer server([&](auto& c) {
        c.send("* OK hi\r\n");
        while (auto l = c.read_line()) {
            auto tag = l->substr(0, l->find(' '));
            std::string answer;
            for (std::size_t i = 0; i < kMany; ++i) {
                answer += l->find(" LIST ") != std::string::npos
                              ? "* LIST () \"/\" \"Pasta " + std::to_string(i) + "\"\r\n"
                              : "* SEARCH " + std::to_string(i + 1) + "\r\n";
                // An unrelated OK follows every second entry, which makes one and a half times the
                // bound of them. The limit on other responses is thus exceeded while the LIST or
                // SEARCH lines around them must survive.
                if (i % 2 == 0) answer += "* OK lembrete\r\n";
            }
            c.send(answer + tag + " OK feito\r\n");
        }
    });
    Client c(tcp(server.port()));
    ASSERT_TRUE(c.read_greeting(soon()));
    auto folders = c.list("", "*", soon());
    ASSERT_TRUE(folders) << folders.error().message;
    ASSERT_EQ(folders->size(), kMany);
    EXPECT_EQ(folders->back().mailbox, "Pasta " + std::to_string(kMany - 1));
    auto uids = c.uid_search("ALL", soon());
    ASSERT_TRUE(uids) << uids.error().message;
    ASSERT_EQ(uids->size(), kMany);
    // The numbers sent start at 1, so the last equals kMany, whereas the folder names start at 0
    // and end at kMany - 1.
    EXPECT_EQ(uids->back(), kMany);
}

}  // namespace
