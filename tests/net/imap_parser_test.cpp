// The IMAP response parser against server responses: the examples of the
// protocol's definition, literals inside ENVELOPE and BODYSTRUCTURE, odd but
// legal forms, and broken ones (which must fail, never crash or guess).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "net/imap/parser.h"

using namespace kelo::net::imap;

namespace {

// Frames the text, then parses it, and wants the frame to span the whole text. The two value_or
// calls turn both a framing error and "more bytes needed" into 0, which never equals the length of
// a non-empty text. The checks are EXPECT, since ASSERT cannot be used in a function that returns
// a value. After a failed parse the caller therefore still gets a response, an empty Continuation.
Response parse_ok(const std::string& text) {
    auto framed = frame_response(text);
    EXPECT_TRUE(framed.has_value() && framed->has_value()) << text;
    EXPECT_EQ(framed.value_or(0).value_or(0), text.size()) << text;
    auto r = parse_response(text);
    EXPECT_TRUE(r.has_value()) << text << " -> " << (r ? "" : r.error().message);
    return r ? std::move(*r) : Response{Continuation{}};
}

// The result refers into `r`, so `r` must outlive it. When `r` holds another alternative the
// failure is recorded and a static empty object is returned, which keeps the reference valid after
// the call.
const Untagged& untagged(const Response& r) {
    static const Untagged none;
    auto* u = std::get_if<Untagged>(&r);
    EXPECT_NE(u, nullptr);
    return u ? *u : none;
}

// One table row: the name shown in a failure trace, the raw bytes as a server sends them, and the
// check run on the parsed result. The text is a std::string because some rows in this file are
// built by concatenation.
struct Case {
    const char* name;
    std::string text;
    std::function<void(const Response&)> check;
};

// The ENVELOPE fields are positional: date, subject, from, sender, reply-to, to, cc, bcc,
// in-reply-to, message-id. Here cc holds two addresses, the first without a display name, and the
// two NILs before the message id are bcc and in-reply-to. In BODY, 3028 is the size in bytes and
// 92 the line count, so swapping the two would show up in the checks.
const std::string kEnvelope =
    "* 12 FETCH (FLAGS (\\Seen) INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" RFC822.SIZE 4286 ENVELOPE (\"Wed, 17 "
    "Jul 1996 02:23:25 -0700 (PDT)\" \"IMAP4rev1 WG mtg summary and minutes\" ((\"Terry Gray\" NIL \"gray\" "
    "\"cac.washington.edu\")) ((\"Terry Gray\" NIL \"gray\" \"cac.washington.edu\")) ((\"Terry Gray\" NIL \"gray\" "
    "\"cac.washington.edu\")) ((NIL NIL \"imap\" \"cac.washington.edu\")) ((NIL NIL \"minutes\" \"CNRI.Reston.VA.US\")"
    "(\"John Klensin\" NIL \"KLENSIN\" \"MIT.EDU\")) NIL NIL \"<B27397-0100000@cac.washington.edu>\") BODY (\"TEXT\" "
    "\"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 3028 92))\r\n";

TEST(ImapParser, ReadsTheResponsesOfTheProtocol) {
    const Case cases[] = {
        {"greeting with capability code", "* OK [CAPABILITY IMAP4rev1 LITERAL+ IDLE] Dovecot ready.\r\n",
         [](const Response& r) {
             const auto& u = untagged(r);
             // An ASSERT inside these lambdas leaves the lambda and not the test, so the rows
             // after a failed one still run.
             ASSERT_EQ(u.kind, Untagged::Kind::Status);
             EXPECT_EQ(u.status.status, Status::Ok);
             ASSERT_TRUE(u.status.code);
             EXPECT_EQ(u.status.code->name, "CAPABILITY");
             // The extra parentheses keep the preprocessor from splitting the braced list at its
             // commas into several macro arguments.
             EXPECT_EQ(u.status.code->list, (std::vector<std::string>{"IMAP4rev1", "LITERAL+", "IDLE"}));
             // The text starts after the bracketed code and the space that follows it.
             EXPECT_EQ(u.status.text, "Dovecot ready.");
         }},
        {"bye greeting", "* BYE Autologout; idle for too long\r\n",
         [](const Response& r) { EXPECT_EQ(untagged(r).status.status, Status::Bye); }},
        {"tagged NO with code", "A0001 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n",
         [](const Response& r) {
             // std::get throws when the response is of another kind, so a tagged line taken for
             // something else fails here without a separate check.
             const auto& t = std::get<Tagged>(r);
             EXPECT_EQ(t.tag, "A0001");
             EXPECT_EQ(t.status.status, Status::No);
             EXPECT_EQ(t.status.code->name, "AUTHENTICATIONFAILED");
             EXPECT_EQ(t.status.text, "Authentication failed.");
         }},
        {"lower-case status, no text", "a2 ok\r\n",
         [](const Response& r) { EXPECT_EQ(std::get<Tagged>(r).status.status, Status::Ok); }},
        {"uidvalidity and uidnext codes", "* OK [UIDVALIDITY 3857529045] UIDs valid\r\n",
         [](const Response& r) { EXPECT_EQ(untagged(r).status.code->number, 3857529045u); }},
        {"permanentflags", "* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited\r\n",
         [](const Response& r) {
             // `\*` is no ordinary flag name, yet it must come through as a list entry with its
             // backslash.
             EXPECT_EQ(untagged(r).status.code->list, (std::vector<std::string>{"\\Deleted", "\\Seen", "\\*"}));
         }},
        {"continuation with base64", "+ eyJzdGF0dXMiOiI0MDEifQ==\r\n",
         [](const Response& r) { EXPECT_EQ(std::get<Continuation>(r).text, "eyJzdGF0dXMiOiI0MDEifQ=="); }},
        {"bare continuation", "+\r\n", [](const Response& r) { EXPECT_EQ(std::get<Continuation>(r).text, ""); }},
        {"capability", "* CAPABILITY IMAP4rev1 STARTTLS AUTH=GSSAPI LOGINDISABLED\r\n",
         [](const Response& r) { EXPECT_EQ(untagged(r).atoms.size(), 4u); }},
        {"exists, recent, expunge", "* 23 EXISTS\r\n",
         [](const Response& r) {
             EXPECT_EQ(untagged(r).kind, Untagged::Kind::Exists);
             EXPECT_EQ(untagged(r).number, 23u);
         }},
        {"expunge", "* 3 EXPUNGE\r\n", [](const Response& r) { EXPECT_EQ(untagged(r).kind, Untagged::Kind::Expunge); }},
        {"flags", "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n",
         [](const Response& r) { EXPECT_EQ(untagged(r).atoms.size(), 5u); }},
        {"list with delimiter", "* LIST (\\HasNoChildren \\Sent) \"/\" \"Itens Enviados\"\r\n",
         [](const Response& r) {
             const auto& l = *untagged(r).list;
             EXPECT_EQ(l.attributes, (std::vector<std::string>{"\\HasNoChildren", "\\Sent"}));
             // The delimiter is an optional character, and comparing it with '/' also fails when
             // it is empty.
             EXPECT_EQ(l.delimiter, '/');
             EXPECT_EQ(l.mailbox, "Itens Enviados");
         }},
        {"list with NIL delimiter and atom name", "* LIST (\\Noselect) NIL foo\r\n",
         [](const Response& r) {
             const auto& l = *untagged(r).list;
             // NIL means that the mailbox has no hierarchy delimiter. That is a valid answer,
             // unlike an empty quoted string, which makes the entry unreadable.
             EXPECT_FALSE(l.delimiter);
             EXPECT_EQ(l.mailbox, "foo");
         }},
        {"list with literal name", "* LIST () \".\" {7}\r\nA \"b\\ c\r\n",
         [](const Response& r) { EXPECT_EQ(untagged(r).list->mailbox, "A \"b\\ c"); }},
        {"list with escaped quote", "* LIST () \"\\\\\" \"a\\\"b\"\r\n",
         [](const Response& r) {
             // On the wire the delimiter is a quoted string of two backslashes, an escape and the
             // character it stands for, so one character remains. Inside a literal a backslash is
             // plain data, as the row before this one expects.
             EXPECT_EQ(untagged(r).list->delimiter, '\\');
             EXPECT_EQ(untagged(r).list->mailbox, "a\"b");
         }},
        {"status", "* STATUS \"Caixa &AOk-\" (MESSAGES 231 UIDNEXT 44292 UNSEEN 3)\r\n",
         [](const Response& r) {
             const auto& s = *untagged(r).mailbox_status;
             // The name keeps the encoded form the server sent. A caller that wants to show it has
             // to decode it.
             EXPECT_EQ(s.mailbox, "Caixa &AOk-");
             EXPECT_EQ(s.items.at("UNSEEN"), 3u);
             EXPECT_EQ(s.items.at("UIDNEXT"), 44292u);
         }},
        {"search", "* SEARCH 2 84 882\r\n",
         [](const Response& r) {
             EXPECT_EQ(untagged(r).numbers, (std::vector<std::uint32_t>{2, 84, 882}));
         }},
        {"empty search", "* SEARCH\r\n", [](const Response& r) { EXPECT_TRUE(untagged(r).numbers.empty()); }},
        {"fetch with envelope and body", kEnvelope,
         [](const Response& r) {
             const auto& f = *untagged(r).fetch;
             // The number before FETCH is the message's sequence number, which is kept apart from
             // the UID. This answer carries no UID.
             EXPECT_EQ(f.seq, 12u);
             EXPECT_EQ(*f.flags, std::vector<std::string>{"\\Seen"});
             EXPECT_EQ(f.size, 4286u);
             EXPECT_EQ(*f.envelope->subject, "IMAP4rev1 WG mtg summary and minutes");
             // ASSERT, because the next line indexes the second element and would read past the
             // end of a shorter list.
             ASSERT_EQ(f.envelope->cc.size(), 2u);
             EXPECT_EQ(*f.envelope->cc[1].name, "John Klensin");
             EXPECT_FALSE(f.envelope->cc[0].name);
             // A NIL address list becomes an empty vector, while a NIL string such as the name
             // above becomes an empty optional.
             EXPECT_TRUE(f.envelope->bcc.empty());
             EXPECT_EQ(*f.envelope->message_id, "<B27397-0100000@cac.washington.edu>");
             EXPECT_EQ(f.body->type, "TEXT");
             EXPECT_EQ(f.body->lines, 92u);
         }},
        {"subject as a literal inside ENVELOPE",
         "* 1 FETCH (UID 7 ENVELOPE (NIL {13}\r\nAssunto \"com\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n",
         [](const Response& r) {
             const auto& f = *untagged(r).fetch;
             EXPECT_EQ(f.uid, 7u);
             // The literal announces 13 bytes: 7 for the word, 1 for the space and 5 for `"com"`
             // with its quotes. Quotes inside a literal are data, so the parser must count bytes
             // and not look for a closing quote.
             EXPECT_EQ(*f.envelope->subject, "Assunto \"com\"");
             EXPECT_FALSE(f.envelope->date);
         }},
        {"multipart bodystructure with disposition and literal parameter",
         "* 2 FETCH (BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"quoted-printable\" 120 4 "
         "NIL NIL NIL)(\"application\" \"pdf\" (\"name\" {9}\r\nnota .pdf) NIL NIL \"base64\" 5230 NIL "
         "(\"attachment\" (\"filename\" \"nota.pdf\")) NIL) \"mixed\" (\"boundary\" \"b1\") NIL NIL))\r\n",
         [](const Response& r) {
             const auto& b = *untagged(r).fetch->body;
             EXPECT_TRUE(b.multipart);
             EXPECT_EQ(b.subtype, "mixed");
             ASSERT_EQ(b.parts.size(), 2u);
             // The name parameter is a 9-byte literal with a space in it, and the filename in the
             // disposition has none. The two differ on purpose in these checks, so reading one in
             // place of the other fails.
             EXPECT_EQ(b.parts[1].params[0].second, "nota .pdf");
             ASSERT_TRUE(b.parts[1].disposition);
             EXPECT_EQ(b.parts[1].disposition->type, "attachment");
             EXPECT_EQ(b.parts[1].disposition->params[0].second, "nota.pdf");
             EXPECT_EQ(b.parts[1].size, 5230u);
         }},
        {"message/rfc822 part",
         "* 3 FETCH (BODYSTRUCTURE (\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 900 (NIL \"Interno\" NIL NIL NIL NIL "
         "NIL NIL NIL NIL) (\"text\" \"plain\" NIL NIL NIL \"7bit\" 10 1) 20))\r\n",
         [](const Response& r) {
             const auto& b = *untagged(r).fetch->body;
             // A message/rfc822 part carries three more fields after its size: the envelope of the
             // enclosed message, its body structure and its line count. The enclosed body becomes
             // the single entry of `parts`.
             EXPECT_EQ(*b.message_envelope->subject, "Interno");
             ASSERT_EQ(b.parts.size(), 1u);
             // 20 is the line count of the enclosed message as a whole. The text part inside it
             // has its own count, 1.
             EXPECT_EQ(b.lines, 20u);
         }},
        {"body section with literal and origin",
         "* 4 FETCH (UID 9 BODY[HEADER.FIELDS (DATE FROM)]<0> {11}\r\nFrom: a\r\n\r\n FLAGS ())\r\n",
         [](const Response& r) {
             const auto& f = *untagged(r).fetch;
             // The key is the text between the brackets, with the origin `<0>` left out. The
             // literal's 11 bytes are 7 for the header, 2 for its line end and 2 for the blank
             // line, and the line ends in it must not end the response.
             EXPECT_EQ(*f.sections.at("HEADER.FIELDS (DATE FROM)"), "From: a\r\n\r\n");
             // `FLAGS ()` gives a present but empty list, which differs from an answer without
             // FLAGS, where the optional is empty.
             EXPECT_TRUE(f.flags->empty());
         }},
        {"NIL section and unknown items skipped",
         "* 5 FETCH (X-GM-LABELS (\"\\\\Inbox\" foo) BODY[] NIL MODSEQ (624140003) UID 3)\r\n",
         [](const Response& r) {
             const auto& f = *untagged(r).fetch;
             // at() throws on a missing key, so this wants an entry for the section that was
             // answered with NIL, holding no value.
             EXPECT_FALSE(f.sections.at(""));
             EXPECT_EQ(f.modseq, 624140003u);
             // UID comes last in the answer, so reading it shows that the unknown item and the NIL
             // section were passed over to their exact ends.
             EXPECT_EQ(f.uid, 3u);
         }},
        {"unknown untagged response with literal", "* XSTUFF a {3}\r\nx y (b c)\r\n",
         [](const Response& r) {
             EXPECT_EQ(untagged(r).kind, Untagged::Kind::Other);
             EXPECT_EQ(untagged(r).word, "XSTUFF");
         }},
        {"bare LF line end", "* 1 EXISTS\n", [](const Response& r) { EXPECT_EQ(untagged(r).number, 1u); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary response lives until the end of this full expression, so the references
        // the check takes into it stay valid.
        c.check(parse_ok(c.text));
    }
}

TEST(ImapParser, RefusesBrokenResponses) {
    // Mostly one fault to a row. The UID 4294967296 is 2^32, one more than 32 bits can hold, and
    // must be refused and not wrapped to 0. A tagged BYE is refused although the untagged one is
    // legal.
    const std::pair<const char*, std::string> cases[] = {
        {"missing paren", "* 1 FETCH (UID 4\r\n"},
        {"tag without status", "A1\r\n"},
        {"unknown tagged status", "A1 MAYBE done\r\n"},
        {"tagged BYE", "A1 BYE x\r\n"},
        {"uid too large", "* 1 FETCH (UID 4294967296)\r\n"},
        {"bytes after the end", "* 1 EXISTS x\r\n"},
        {"status without paren", "* STATUS x MESSAGES 3\r\n"},
        {"envelope cut short", "* 1 FETCH (ENVELOPE (NIL NIL))\r\n"},
        {"unclosed code", "* OK [UIDNEXT 4 done\r\n"},
        {"deep nesting", "* 1 FETCH (BODYSTRUCTURE " + std::string(200, '(') + ")\r\n"},
        {"search with word", "* SEARCH 1 two\r\n"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        auto r = parse_response(text);
        EXPECT_FALSE(r.has_value());
        // error() may be called only when there is no value, so the length check needs this guard.
        if (!r) {
            // The nested row is itself longer than 200 bytes, so a message that quoted its whole
            // input would fail here. Error texts have to stay short whatever the server sends.
            EXPECT_LT(r.error().message.size(), 200u);
        }
    }
}

// A LIST or LSUB entry that cannot be read is still one response, marked
// with the reason, so that one bad entry does not fail a whole listing.
TEST(ImapParser, GivesUnreadableListEntriesAsSuch) {
    // The literal row announces 5 bytes but only 4 follow, `ab` and the line end. A delimiter has
    // to be exactly one character or NIL, so both `//` and the empty string leave the entry
    // unreadable.
    const std::pair<const char*, std::string> cases[] = {
        {"unterminated quote", "* LIST () \"/\" \"abc\r\n"},
        {"short literal", "* LIST () \"/\" {5}\r\nab\r\n"},
        {"bad delimiter", "* LIST () \"//\" x\r\n"},
        {"empty delimiter", "* LSUB (\\Noselect) \"\" \"\"\r\n"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        auto r = parse_response(text);
        ASSERT_TRUE(r.has_value());
        const auto& u = untagged(*r);
        // The parse succeeds here, so a caller cannot rely on success alone: it has to look at
        // whether `list` is set, and finds the reason in `unreadable`.
        EXPECT_FALSE(u.list.has_value());
        EXPECT_FALSE(u.unreadable.empty());
        EXPECT_LT(u.unreadable.size(), 200u);
    }
}

TEST(ImapParser, FramesResponsesAcrossLiteralsAndChunks) {
    // The 5 bytes of the literal are `ab`, a line end and `c`. A search for the first line end
    // after the literal's start would cut the response in the middle of its data.
    const std::string two = "* 1 FETCH (BODY[] {5}\r\nab\r\nc)\r\nA1 OK done\r\n";
    auto first = frame_response(two);
    // Two levels to test: the outer value is missing when a limit is broken, the inner one when
    // the bytes so far hold no complete response.
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(two.substr(0, **first), "* 1 FETCH (BODY[] {5}\r\nab\r\nc)\r\n");
    // Every cut before the first response's end needs more bytes.
    for (std::size_t n = 0; n < **first; ++n) {
        auto part = frame_response(std::string_view(two).substr(0, n));
        ASSERT_TRUE(part);
        EXPECT_FALSE(*part) << n;
    }
    // The three calls below break one limit each. The literal of 11 is refused on its
    // announcement, before any of its data is there; 65 bytes without a line end pass the line
    // limit of 64. In the last, each literal of 9 is within its limit, but the text adds up to 9 +
    // 3 * 15 = 54 bytes, over the 40 allowed for a response.
    FrameLimits small{.max_line = 64, .max_literal = 10, .max_response = 40};
    EXPECT_FALSE(frame_response("* 1 FETCH (BODY[] {11}\r\n", small));
    EXPECT_FALSE(frame_response(std::string(65, 'x'), small));
    EXPECT_FALSE(frame_response("* X {9}\r\n123456789 {9}\r\n123456789 {9}\r\n123456789 {9}\r\n", small));
}

// `depth` multiparts one inside the other around one text part.
std::string nested_body(int depth) {
    std::string b = "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)";
    // Every round copies the whole string, which is fine for the depths of 60 and 70 used here but
    // grows with the square of the depth.
    for (int i = 0; i < depth; ++i) b = "(" + b + " \"mixed\")";
    return b;
}

// Data nested far past what the parser reads into objects is still passed
// over where the parser only skips, without recursion.
TEST(ImapParser, SkipsDataNestedAnyDepth) {
    // Deep enough that a skipper calling itself once per level would be likely to exhaust the
    // stack.
    const int depth = 200000;
    auto r = parse_response("* XSTUFF " + std::string(depth, '(') + "a" + std::string(depth, ')') + " b\r\n");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(untagged(*r).kind, Untagged::Kind::Other);
    // The same demand on the lenient reader, with the deep value between two known items. FLAGS
    // can be read only if the skip stopped at the matching parenthesis.
    auto item = parse_fetch_leniently("* 1 FETCH (UID 3 X-DEEP " + std::string(depth, '(') + std::string(depth, ')') +
                                      " FLAGS ())\r\n");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->uid, 3u);
    EXPECT_TRUE(item->flags);
    EXPECT_FALSE(item->unreadable);
}

// What a lenient reading keeps of FETCH answers that cannot be read whole.
TEST(ImapParser, ReadsUnreadableFetchAnswersAsFarAsTheyGo) {
    // What a row expects of the lenient reading. The rows fill the members by position, so their
    // order matters, and the defaults describe an answer from which nothing was kept.
    struct Expect {
        // Empty for the answer that ends in `UID 12`: with the text cut there, more digits could
        // have followed, so 12 must not be reported as the UID.
        std::optional<std::uint32_t> uid;
        bool flags = false;
        std::optional<std::string> subject;  // the envelope's, when one was read
        std::optional<std::string> date;
        bool body = false;
        bool unreadable = true;
    };
    // Placed after the body structure in the first two rows. At depth 70 the body is refused but
    // the date is still read, so one unreadable item does not cost the items behind it; at depth
    // 60 both are read.
    const std::string date = "INTERNALDATE \"05-Mar-2024 14:07:09 -0300\"";
    const std::string from = "((\"Bia\" NIL \"bia\" \"x.com\"))";
    const std::pair<std::string, Expect> cases[] = {
        {"* 4 FETCH (UID 9 FLAGS (\\Seen) BODYSTRUCTURE " + nested_body(70) + " " + date + ")\r\n",
         {9, true, {}, "05-Mar-2024 14:07:09 -0300", false}},
        {"* 4 FETCH (UID 9 BODYSTRUCTURE " + nested_body(60) + " " + date + ")\r\n",
         {9, false, {}, "05-Mar-2024 14:07:09 -0300", true, false}},
        // An address list broken after the subject and the sender.
        {"* 4 FETCH (UID 9 ENVELOPE (NIL \"Oi\" " + from + " NIL NIL ((NIL NIL x)) NIL NIL NIL NIL) FLAGS ())\r\n",
         {9, true, "Oi"}},
        // The start of an answer cut short inside its address lists.
        {"* 4 FETCH (UID 9 FLAGS (\\Seen) ENVELOPE (NIL \"Oi\" " + from + " NIL NIL ((NIL NIL \"c1\" \"d\") (NIL",
         {9, true, "Oi"}},
        {"* 4 FETCH (FLAGS () UID 12", {{}, true}},
        {"* 4 FETCH (UID 9 FLAGS (\\Seen) RFC822.SIZE x)\r\n", {9, true}},
        {"* 4 FETCH (UID 9 FLAGS (\\Seen) \"solto)\r\n", {9, true}},
        {"* 4 FETCH UID 9\r\n", {}},
        {"* 4 FETCH\r\n", {}},
        {"* 4 FETCH (UID 9 FLAGS (\\Seen))\r\n", {9, true, {}, {}, false, false}},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text.substr(0, 80));
        auto item = parse_fetch_leniently(text);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->seq, 4u);
        EXPECT_EQ(item->uid, want.uid);
        EXPECT_EQ(item->flags.has_value(), want.flags);
        // No envelope and an envelope without a subject look alike here; the rows that expect a
        // subject need both.
        EXPECT_EQ(item->envelope ? item->envelope->subject : std::nullopt, want.subject);
        if (want.subject) {
            // The sender's list comes before the broken one, so it has to survive.
            EXPECT_EQ(item->envelope->from.at(0).mailbox, "bia");
        }
        EXPECT_EQ(item->internal_date, want.date);
        EXPECT_EQ(item->body.has_value(), want.body);
        EXPECT_EQ(item->unreadable, want.unreadable);
        // The strict reading refuses what the lenient one marks.
        if (want.unreadable && text.ends_with("\r\n")) {
            EXPECT_FALSE(parse_response(text));
        }
    }
    for (const char* other : {"* 4 EXISTS\r\n", "* OK x\r\n", "* X FETCH (UID 1)\r\n", "A1 OK x\r\n"})
        EXPECT_FALSE(parse_fetch_leniently(other)) << other;
}

// A leaf test of the kind a mail reader makes: a part sent as an attachment.
bool attached(const BodyStructure& leaf) { return leaf.disposition && leaf.disposition->type == "attachment"; }

// What the part tree says of the same test: an enclosed message is one leaf.
bool tree_passes(const BodyStructure& b) {
    // The enclosed body of a message/rfc822 part also sits in `parts`, but such a part is not
    // multipart, so the walk stops at it and tests the message itself.
    if (!b.multipart) return attached(b);
    return std::any_of(b.parts.begin(), b.parts.end(), tree_passes);
}

// A body structure walked leaf by leaf with a test, nothing of it built:
// the same answer as the part tree where that can be read, and an answer
// at any depth and any number of parts.
TEST(ImapParser, TestsTheLeavesOfABodyStructureWithoutBuildingIt) {
    const std::string text = "(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 4 1 NIL NIL NIL)";
    const std::string file =
        "(\"application\" \"pdf\" (\"name\" {5}\r\na.pdf) NIL NIL \"base64\" 80 NIL (\"attachment\" "
        "(\"filename\" \"a.pdf\")) NIL NIL)";
    const auto multi = [](std::string parts, std::string subtype) { return "(" + parts + " \"" + subtype + "\")"; };
    // Writes the opening parentheses at once and appends the closings, so the work grows linearly
    // with the depth. The row with 20,000 levels needs that, where nested_body would copy the
    // string at each level.
    const auto nested = [](const std::string& b, int depth) {
        std::string out(depth, '(');
        out += b;
        for (int i = 0; i < depth; ++i) out += " \"mixed\")";
        return out;
    };
    std::string many;
    for (int i = 0; i < 2000; ++i) many += text;
    // The file sits inside the enclosed message, and the message part has no disposition of its
    // own, so the expected answer is false.
    const std::string message =
        "(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 900 (NIL \"Interno\" NIL NIL NIL NIL NIL "
        "NIL NIL NIL) " +
        multi(text + file, "mixed") + " 20 NIL NIL NIL)";
    struct Case {
        const char* name;
        std::string body;
        bool passes;
        bool tree;  // the part tree can be read too
    };
    const Case cases[] = {
        {"one text", text, false, true},
        {"one file", file, true, true},
        {"a text and a file", multi(text + file, "mixed"), true, true},
        {"a file after an alternative", multi(multi(text + text, "alternative") + " " + file, "mixed"), true, true},
        {"texts only, with extension data",
         "(" + text + text + " \"mixed\" (\"boundary\" \"b\") NIL NIL NIL (\"x\" 1))", false, true},
        {"a message holding a file is one leaf", message, false, true},
        {"a file 70 deep", nested(file, 70), true, false},
        {"a text 20,000 deep", nested(text, 20000), false, false},
        {"2,000 texts, then a file", multi(many + file, "mixed"), true, true},
    };
    const std::string date = "INTERNALDATE \"05-Mar-2024 14:07:09 -0300\"";
    // With a leaf test set, the reader fills `body_test` and leaves `body` empty, as the checks
    // below want.
    const FetchReading reading{.leaf_test = attached};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = "* 4 FETCH (UID 9 BODYSTRUCTURE " + c.body + " " + date + ")\r\n";
        auto r = parse_response(answer, reading);
        ASSERT_TRUE(r) << r.error().message;
        const auto& f = *untagged(*r).fetch;
        // `body_test` is an optional, and an empty one does not equal false. "No leaf passed" must
        // therefore be a real answer and not a missing one.
        EXPECT_EQ(f.body_test, c.passes);
        EXPECT_FALSE(f.body);
        // The date follows the body structure, so the walk must also end exactly where the
        // structure does, even after a leaf has already passed.
        EXPECT_TRUE(f.internal_date);
        auto tree = parse_response(answer);
        // ASSERT, so that the tree's answer is compared only where a tree is expected and was
        // read.
        ASSERT_EQ(tree.has_value(), c.tree);
        if (tree) {
            EXPECT_EQ(tree_passes(*untagged(*tree).fetch->body), c.passes);
        }
    }
    // Cut short after a leaf that passed, cut short before any, broken before any.
    const std::pair<std::string, std::optional<bool>> broken[] = {
        {multi(text + file + text, "mixed").substr(0, text.size() + file.size() + 10), true},
        {"(" + text + text + " (\"text\"", std::nullopt},
        {"(" + text + " (\"text\" x) " + file + " \"mixed\") " + date + ")\r\n", std::nullopt},
    };
    for (const auto& [body, passes] : broken) {
        SCOPED_TRACE(body.substr(0, 60));
        auto item = parse_fetch_leniently("* 4 FETCH (UID 9 BODYSTRUCTURE " + body, reading);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->uid, 9u);
        EXPECT_EQ(item->body_test, passes);
        // Just the last row goes on to the date and a line end; there the reader has to get past
        // the broken structure and pick up the next item.
        EXPECT_EQ(item->internal_date.has_value(), body.ends_with("\r\n"));
        EXPECT_TRUE(item->unreadable);
    }
}

// Of each address list only the first addresses asked for are read; the
// rest, however long, is passed over and what follows is read.
TEST(ImapParser, ReadsTheAddressesAskedForOfEachList) {
    std::string many;
    // Every address has its host as a 3-byte literal, so passing over the unwanted ones means
    // following literals too, not just counting parentheses.
    for (int i = 0; i < 2000; ++i) many += "(\"Destinatario " + std::to_string(i) + "\" NIL \"d\" {3}\r\nx.y)";
    const std::string answer =
        "* 4 FETCH (UID 9 ENVELOPE (NIL \"Oi\" ((\"Bia\" NIL \"bia\" \"x.com\")(NIL NIL \"c\" \"d\")) "
        "NIL NIL NIL (" +
        many + ") NIL NIL \"<id@x>\") FLAGS ())\r\n";
    for (std::size_t keep : {std::size_t{1}, std::size_t{2}, SIZE_MAX}) {
        SCOPED_TRACE(keep);
        auto r = parse_response(answer, FetchReading{.max_addresses = keep});
        ASSERT_TRUE(r) << r.error().message;
        const auto& f = *untagged(*r).fetch;
        const auto& env = *f.envelope;
        // The limit holds for each list by itself: with 1, `from` and `cc` keep one address each;
        // with 2, two each; with SIZE_MAX, 2 and 2000.
        EXPECT_EQ(env.from.size(), std::min<std::size_t>(keep, 2));
        EXPECT_EQ(env.from.at(0).mailbox, "bia");
        EXPECT_EQ(env.cc.size(), std::min<std::size_t>(keep, 2000));
        EXPECT_EQ(env.cc.at(0).name, "Destinatario 0");
        EXPECT_TRUE(env.to.empty());
        // The message id stands behind the long cc list, so it comes out right only if the rest of
        // that list was skipped to its end.
        EXPECT_EQ(env.message_id, "<id@x>");
        EXPECT_TRUE(f.flags);
    }
}

// The end of a response found in pieces, its literals followed, with
// nothing of it kept.
TEST(ImapParser, FindsTheEndOfAResponseFedInPieces) {
    // The 12-byte literal contains `{3}` and a line end, which look like another literal but are
    // data and must not be followed. The `{0}` after it is a real literal without bytes, after
    // which the response still goes on to its closing parenthesis.
    const std::string two = "* 1 FETCH (X " + std::string(3000, 'x') + " BODY[] {12}\r\nab\r\n{3}\r\nc\r\n" +
                            " Y {0}\r\n)\r\nA1 OK done\r\n";
    const std::size_t first = two.find("A1 OK");
    // Pieces of 1, 2 and 7 bytes split line ends and literal headers across calls, so the state
    // has to carry over. A piece of 4096 holds the whole text, with the next response in it.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}}) {
        SCOPED_TRACE(piece);
        ResponseEnd end;
        std::size_t fed = 0;
        std::optional<std::size_t> at;
        while (!at && fed < two.size()) {
            auto got = end.feed(std::string_view(two).substr(fed, piece));
            ASSERT_TRUE(got);
            // The end is counted from the start of the piece just fed, so the bytes of earlier
            // pieces are added to get the place in the whole text.
            if (*got)
                at = fed + **got;
            else
                fed += std::min(piece, two.size() - fed);
        }
        EXPECT_EQ(at, first);
    }
    FrameLimits small{.max_line = 64, .max_literal = 10, .max_response = 100};
    ResponseEnd literal(small);
    auto past = literal.feed("* 1 FETCH (BODY[] {11}\r\n");
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().limit, FrameLimit::Literal);
    ResponseEnd endless(small);
    // Exactly 100 bytes are still allowed, and the next one breaks the response limit. The 100
    // bytes have no line end and exceed max_line, yet feed accepts them, unlike frame_response
    // with its 65.
    auto first_bytes = endless.feed(std::string(100, 'x'));
    ASSERT_TRUE(first_bytes);
    EXPECT_FALSE(*first_bytes);
    auto more = endless.feed("x");
    ASSERT_FALSE(more);
    EXPECT_EQ(more.error().limit, FrameLimit::Response);
}

}  // namespace
