#include "mail/messages/message_detail.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mail/html_checks.h"
#include "text/base64.h"
#include "text/utf8.h"

namespace kelo::mail {
namespace {

// A message: common headers, then the entity's own headers and body; line
// breaks become CRLF.
std::string mail(std::string entity) {
    std::string raw =
        "From: Ana <ana@exemplo.com.br>\nTo: Bruno <bruno@exemplo.com>, \"Silva, C.\" <c@x.org>\n"
        "Subject: Teste\nMIME-Version: 1.0\n" +
        entity;
    std::string crlf;
    for (char c : raw) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return crlf;
}

model::MailMessage detail(const std::string& raw, std::optional<FetchedImageMap> fetched = std::nullopt) {
    auto m = build_message_detail(raw, {}, fetched);
    EXPECT_TRUE(m) << (m ? "" : m.error());
    return m ? *m : model::MailMessage{};
}

const std::string kPng = text::base64_encode("\x89PNG fake");

std::string multipart(std::string_view type, std::vector<std::string> parts, std::string_view boundary = "b1") {
    std::string s = "Content-Type: multipart/" + std::string(type) + "; boundary=\"" + std::string(boundary) + "\"\n\n";
    for (auto& p : parts) s += "--" + std::string(boundary) + "\n" + p + "\n";
    return s + "--" + std::string(boundary) + "--\n";
}

TEST(MessageDetail, BodiesByForm) {
    // Plain text only: no HTML, nothing sanitised.
    auto plain =
        detail(mail("Content-Type: text/plain; charset=utf-8\n\n"
                    "Olá, tudo bem?\n"));
    EXPECT_EQ(plain.text, "Olá, tudo bem?\r\n");
    EXPECT_FALSE(plain.html);
    EXPECT_FALSE(plain.remote_images_blocked);

    // HTML only: the text is the HTML read as text, before cleaning.
    auto html =
        detail(mail("Content-Type: text/html; charset=iso-8859-1\n\n"
                    "<p>Pre\xe7o <b>baixo</b></p><script>x()</script><img src=\"http://t.com/p.gif\">"));
    EXPECT_EQ(html.text, "Preço baixo");
    EXPECT_EQ(html.html, "<p>Preço <b>baixo</b></p><img>");
    EXPECT_TRUE(html.remote_images_blocked);

    // Both forms: the text is the plain alternative as sent.
    auto both = detail(mail(multipart(
        "alternative", {"Content-Type: text/plain\n\nversão texto", "Content-Type: text/html\n\n<p>versão html</p>"})));
    EXPECT_EQ(both.text, "versão texto");
    EXPECT_EQ(both.html, "<p>versão html</p>");

    // Charsets: a known one is converted, an unknown one still gives UTF-8.
    auto koi8 =
        detail(mail("Content-Type: text/plain; charset=koi8-r\nContent-Transfer-Encoding: 8bit\n\n"
                    "\xf0\xd2\xc9\xd7\xc5\xd4"));
    EXPECT_EQ(koi8.text, "Привет");
    auto unknown = detail(mail("Content-Type: text/plain; charset=x-desconhecido\n\nPre\xe7o"));
    EXPECT_EQ(unknown.text, "Pre\uFFFDo");
}

TEST(MessageDetail, InlineImagesAndAttachments) {
    const std::string html_part = "Content-Type: text/html\n\n<p><img src=\"cid:logo\"><img src=\"cid:logo2\"></p>";
    const std::string logo =
        "Content-Type: image/png\nContent-ID: <logo>\nContent-Transfer-Encoding: base64\n\n" + kPng;
    const std::string logo2 =
        "Content-Type: image/png\nContent-ID: <Logo2>\nContent-Disposition: inline; filename=\"logo2.png\"\n"
        "Content-Transfer-Encoding: base64\n\n" +
        kPng;
    const std::string pdf_by_cid =
        "Content-Type: application/pdf\nContent-ID: <logo2>\nContent-Disposition: attachment\n\nPDF";
    const std::string named = "Content-Type: text/plain; name=\"nota.txt\"\nContent-Disposition: attachment\n\nnota";
    const std::string unnamed1 = "Content-Type: application/octet-stream\nContent-Disposition: attachment\n\nA";
    const std::string unnamed2 =
        "Content-Type: application/zip\nContent-Disposition: attachment; filename=\"   \"\n\nBB";
    const std::string loose = "Content-Type: application/octet-stream\n\nsem nome e sem disposição";
    auto raw = mail(multipart(
        "mixed", {multipart("related", {html_part, logo, logo2}, "b2"), pdf_by_cid, named, unnamed1, unnamed2, loose}));
    auto m = detail(raw);
    EXPECT_EQ(m.html, "<p><img src=\"data:image/png;base64," + kPng + "\"><img></p>");
    // Logo2 is referenced as logo2 (other case): not inlined, so it stays an attachment;
    // the PDF referenced by its id is neither inlined nor listed.
    std::vector<model::MailAttachment> expected = {{0, "logo2.png", "image/png", 9},
                                                   {1, "nota.txt", "text/plain", 4},
                                                   {2, "anexo-3", "application/octet-stream", 1},
                                                   {3, "anexo-4", "application/zip", 2}};
    EXPECT_EQ(m.attachments, expected);

    auto last = find_attachment(raw, 3);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->filename, "anexo-4");
    EXPECT_EQ(last->contents, "BB");
    auto beyond = find_attachment(raw, 4);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error(), kAttachmentNotFound);
}

TEST(MessageDetail, ListedSizeIsWhatTheAttachmentGives) {
    // Base64 bodies as senders write them, padded or not, broken or not: the
    // listed size is always the size of the bytes the attachment gives.
    const char* const bodies[] = {"QUJD",     "QUI=",  "QUI",      "QQ",   "Q", "QUJDRA",
                                  "QU\nJD\n", "QUJ!D", "QQ==QUI=", "====", ""};
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        auto raw = mail(multipart("mixed", {"Content-Type: text/plain\n\noi",
                                            "Content-Type: application/octet-stream; name=\"a.bin\"\n"
                                            "Content-Transfer-Encoding: base64\n\n" +
                                                std::string(body)}));
        auto m = detail(raw);
        ASSERT_EQ(m.attachments.size(), 1u);
        auto bytes = find_attachment(raw, 0);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(m.attachments[0].size, bytes->contents.size());
    }
}

TEST(MessageDetail, EmbeddedMessageAndNames) {
    const std::string inner = "Content-Type: message/rfc822\n\nFrom: x@y\nSubject: interna\n\ncorpo interno";
    const std::string blank_lead =
        "Content-Type: text/csv\nContent-Disposition: attachment; filename=\"  planilha.csv\"\n\na;b";
    auto m = detail(mail(multipart("mixed", {"Content-Type: text/plain\n\noi", inner, blank_lead})));
    ASSERT_EQ(m.attachments.size(), 2u);
    EXPECT_EQ(m.attachments[0].filename, "mensagem-1.eml");
    EXPECT_EQ(m.attachments[0].mime, "message/rfc822");
    EXPECT_GT(m.attachments[0].size, 0u);
    EXPECT_EQ(m.attachments[1].filename, "  planilha.csv");

    // Names in RFC 2231 continuations and in RFC 2047 words are decoded.
    auto encoded =
        detail(mail(multipart("mixed", {"Content-Type: text/plain\n\noi",
                                        "Content-Type: application/pdf\nContent-Disposition: attachment; "
                                        "filename*0*=utf-8''relat%C3%B3; filename*1=\"rio final.pdf\"\n\nPDF",
                                        "Content-Type: application/pdf; name=\"=?iso-8859-1?q?or=E7amento.pdf?=\"\n"
                                        "Content-Disposition: attachment\n\nPDF"})));
    ASSERT_EQ(encoded.attachments.size(), 2u);
    EXPECT_EQ(encoded.attachments[0].filename, "relatório final.pdf");
    EXPECT_EQ(encoded.attachments[1].filename, "orçamento.pdf");
    auto eml = find_attachment(mail(multipart("mixed", {"Content-Type: text/plain\n\noi", inner})), 0);
    ASSERT_TRUE(eml);
    EXPECT_NE(eml->contents.find("corpo interno"), std::string::npos);
}

TEST(MessageDetail, HeadersAndIds) {
    auto m =
        detail(mail("Message-ID:   <<abc.1>>  \nReferences: <r1@x> <r2@x>\nCc: Equipe: a@x.org, "
                    "\"Bê\" <b@x.org>;\nReply-To: =?UTF-8?Q?Jo=C3=A3o?= <joao@x.org>\n"
                    "Content-Type: text/plain\n\noi"));
    EXPECT_EQ(m.message_id, "<abc.1>");
    EXPECT_EQ(m.summary.message_id, "<abc.1>");
    EXPECT_EQ(m.references, (std::vector<std::string>{"<r1@x>", "<r2@x>"}));
    EXPECT_EQ(m.to, (std::vector<model::MailAddress>{{"Bruno", "bruno@exemplo.com"}, {"Silva, C.", "c@x.org"}}));
    EXPECT_EQ(m.cc, (std::vector<model::MailAddress>{{"", "a@x.org"}, {"Bê", "b@x.org"}}));
    EXPECT_EQ(m.reply_to, (std::vector<model::MailAddress>{{"João", "joao@x.org"}}));
    EXPECT_FALSE(m.offline);

    auto none = detail(mail("Content-Type: text/plain\n\noi"));
    EXPECT_EQ(none.message_id, "");
    EXPECT_EQ(none.summary.message_id, "");
    model::MailSummary kept;
    kept.message_id = "<da-lista@x>";
    auto given = build_message_detail(mail("Message-ID: <outro@x>\n\noi"), kept, std::nullopt);
    EXPECT_EQ(given->summary.message_id, "<da-lista@x>");
}

TEST(MessageDetail, RemoteImagesFetchedOrNot) {
    auto raw = mail(
        "Content-Type: text/html\n\n"
        "<img src=\"https://img.x.com/a.png\"><img src=\"//img.x.com/a.png\">");
    EXPECT_EQ(collect_remote_image_urls(raw), (std::vector<std::string>{"https://img.x.com/a.png"}));
    auto shown = detail(raw, FetchedImageMap{{"https://img.x.com/a.png", "data:image/png;base64,QQ=="}});
    EXPECT_EQ(shown.html, "<img src=\"data:image/png;base64,QQ==\"><img src=\"data:image/png;base64,QQ==\">");
    EXPECT_FALSE(shown.remote_images_blocked);
    EXPECT_TRUE(collect_remote_image_urls(mail("Content-Type: text/plain\n\n"
                                               "<img src=\"http://x\">"))
                    .empty());
}

TEST(MessageDetail, FileNames) {
    EXPECT_EQ(sanitize_file_name("a/b:c?.txt"), "a b c .txt");
    EXPECT_EQ(sanitize_file_name("relatório\x01\"x\"|\xc2\x85.pdf"), "relatório  x   .pdf");
}

// Python's email test messages, from Debian's libpython3.11-testsuite
// (scripts/bootstrap installs it): real mail of many shapes, some broken.
const std::filesystem::path kEmailCorpus = "/usr/lib/python3.11/test/test_email/data";

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string address_list(const std::vector<model::MailAddress>& list) {
    std::string out;
    for (const auto& a : list) {
        if (!out.empty()) out += ", ";
        out += a.name.empty() ? a.email : a.name + " <" + a.email + ">";
    }
    return out;
}

// "name mime size" of each attachment, joined by ", ".
std::string attachment_list(const std::vector<model::MailAttachment>& list) {
    std::string out;
    for (const auto& a : list) {
        if (!out.empty()) out += ", ";
        out += a.filename + " " + a.mime + " " + std::to_string(a.size);
    }
    return out;
}

// What any message must give: a readable one valid UTF-8 text, HTML with
// nothing unsafe in it, and attachments that find_attachment gives back
// with their listed names and sizes; an unreadable one the unreadable text.
void expect_sound(const std::string& raw, const std::string& name) {
    SCOPED_TRACE(name);
    std::optional<Result<model::MailMessage>> built;
    ASSERT_NO_THROW(built.emplace(build_message_detail(raw, {}, std::nullopt)));
    auto& m = *built;
    if (!m) {
        EXPECT_EQ(m.error(), kUnreadableMessage);
        return;
    }
    EXPECT_TRUE(text::is_valid_utf8(m->text));
    if (m->html) {
        EXPECT_TRUE(text::is_valid_utf8(*m->html));
        EXPECT_EQ(m->html->find("<script"), std::string::npos);
        EXPECT_EQ(m->html->find("javascript:"), std::string::npos);
        EXPECT_EQ(test::unsafe_markup(*m->html), "");
    }
    for (const auto& a : m->attachments) {
        auto bytes = find_attachment(raw, a.index);
        ASSERT_TRUE(bytes) << a.filename;
        EXPECT_EQ(bytes->filename, a.filename);
        EXPECT_EQ(bytes->contents.size(), a.size) << a.filename;
    }
    EXPECT_NO_THROW(collect_remote_image_urls(raw));
}

TEST(MessageDetail, TextsThatAreNotMessages) {
    using namespace std::literals;
    struct Case {
        const char* name;
        std::string raw;
        const char* to;    // the To address, "" for none
        std::string text;  // the whole text
    } cases[] = {
        {"no header", "Só um texto, sem cabeçalho.\nNota: com dois pontos\n\nFim.\n", "",
         "Só um texto, sem cabeçalho.\nNota: com dois pontos\n\nFim.\n"},
        {"folded first line", " dobrada no alto\r\nTo: ana@exemplo.com.br\r\nSubject: Oi\r\n\r\nCorpo\r\n",
         "ana@exemplo.com.br", " dobrada no alto\r\n\r\nCorpo\r\n"},
        {"indented lines only", "\trecuada\r\n\tmais uma\r\n", "", "\trecuada\r\n\tmais uma\r\n"},
        {"a field, then text", " x\r\nTo: b@exemplo.com\r\nlinha sem dois pontos\r\nfim\r\n", "b@exemplo.com",
         " x\r\nlinha sem dois pontos\r\nfim\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = build_message_detail(c.raw, {}, std::nullopt);
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(m->to.empty() ? "" : m->to.front().email, c.to);
        EXPECT_EQ(m->text, c.text);
        EXPECT_FALSE(m->html);
        EXPECT_TRUE(m->attachments.empty());
    }
    auto empty = build_message_detail("", {}, std::nullopt);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), kUnreadableMessage);
}

// A NUL in a body is shown as U+FFFD and the text goes on after it, in the
// text, in the HTML and in the text the HTML gives.
TEST(MessageDetail, NulKeepsTheRestOfTheBody) {
    using namespace std::literals;
    const std::string after =
        "antes\xEF\xBF\xBD"
        "depois";
    struct Case {
        const char* name;
        std::string entity;
        std::string text;  // the whole text
        std::optional<std::string> html;
    } cases[] = {
        {"plain", "Content-Type: text/plain; charset=utf-8\n\nantes\0depois\n"s, after + "\r\n", std::nullopt},
        {"base64",
         "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\n" + text::base64_encode("antes\0depois"sv) +
             "\n",
         after, std::nullopt},
        {"latin-1", "Content-Type: text/plain; charset=iso-8859-1\n\nantes\0depois\n"s, after + "\r\n", std::nullopt},
        {"html", "Content-Type: text/html; charset=utf-8\n\n<p>antes\0depois</p>\n"s, after, "<p>" + after + "</p>\n"},
        // Zero bytes of UTF-16 are no NULs of the text.
        {"utf-16",
         "Content-Type: text/plain; charset=utf-16le\nContent-Transfer-Encoding: base64\n\n" +
             text::base64_encode("o\0i\0"sv) + "\n",
         "oi", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = detail(mail(c.entity));
        EXPECT_EQ(m.text, c.text);
        EXPECT_EQ(m.html, c.html);
    }
}

// `depth` multiparts one inside the other, the innermost holding `inner`;
// `top` is the outermost one's first part, and with `texts` each level
// starts with a text part of its own.
std::string nested(int depth, bool texts, const std::string& inner, const std::string& top = "") {
    std::string body = top.empty() ? "" : "--n0\n" + top + "\n";
    for (int i = 0; i < depth; ++i) {
        const std::string b = "--n" + std::to_string(i) + "\n";
        if (texts) body += b + "Content-Type: text/plain\n\nnível " + std::to_string(i) + "\n";
        body += b + "Content-Type: multipart/mixed; boundary=\"n" + std::to_string(i + 1) + "\"\n\n";
    }
    body += "--n" + std::to_string(depth) + "\n" + inner + "\n";
    for (int i = depth; i >= 0; --i) body += "--n" + std::to_string(i) + "--\n";
    return mail("Content-Type: multipart/mixed; boundary=\"n0\"\n\n" + body);
}

// Parts nested deeper than the parser reads: what was read is shown, and
// the text (and the HTML) say that the rest is not; a deep message the
// parser reads whole says nothing of the kind.
TEST(MessageDetail, PartsNestedTooDeepAreSaidToBeLeftOut) {
    const std::string notice = kPartsNestedTooDeep;
    const std::string html_inner = "Content-Type: text/html\n\n<p>fundo</p>";
    const std::string text_inner = "Content-Type: text/plain\n\nfundo";
    struct Case {
        const char* name;
        std::string raw;
        std::string text;
        std::optional<std::string> html;
    } cases[] = {
        {"only the innermost part", nested(3000, false, text_inner), notice, std::nullopt},
        {"a text on top", nested(3000, true, text_inner), "nível 0\n\n" + notice, std::nullopt},
        {"an HTML on top", nested(3000, false, text_inner, "Content-Type: text/html\n\n<p>em cima</p>"),
         "em cima\n\n" + notice, "<p>em cima</p><p>" + notice + "</p>"},
        {"deep but read whole", nested(900, false, text_inner), "fundo", std::nullopt},
        {"an HTML deep but read whole", nested(900, false, html_inner), "fundo", "<p>fundo</p>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = detail(c.raw);
        EXPECT_EQ(m.text, c.text);
        EXPECT_EQ(m.html, c.html);
    }
}

TEST(MessageDetail, RealMessages) {
    if (!std::filesystem::exists(kEmailCorpus)) GTEST_SKIP() << "libpython3.11-testsuite is not installed";
    struct Case {
        const char* file;
        const char* to;           // the To addresses, "Name <email>" or "email", joined by ", "
        const char* text;         // what the text begins with; "" for an empty text
        const char* html;         // the cleaned HTML; none when the message has no HTML body
        const char* attachments;  // as attachment_list gives them
    } cases[] = {
        {"msg_01.txt", "bbb@zzz.org", "\nHi,\n\nDo you like this message?\n\n-Me\n", nullptr, ""},
        // No MIME headers at all: plain text.
        {"msg_03.txt", "bbb@zzz.org", "\nHi,\n\nDo you like this message?", nullptr, ""},
        // "Content-Type: text" without a subtype reads as text/plain.
        {"msg_14.txt", "bbb@zzz.org", "\nHi,\n\nI'm sorry but I'm using a drainbread ISP", nullptr, ""},
        // A digest: its parts are messages without names.
        {"msg_02.txt", "ppp@zzz.org", "Send Ppp mailing list submissions to\n", nullptr,
         "mensagem-1.eml message/rfc822 235, mensagem-2.eml message/rfc822 209, mensagem-3.eml message/rfc822 235, "
         "mensagem-4.eml message/rfc822 235, mensagem-5.eml message/rfc822 237"},
        {"msg_28.txt", "", "", nullptr, "mensagem-1.eml message/rfc822 96, mensagem-2.eml message/rfc822 96"},
        {"msg_04.txt", "barry@python.org", "a simple kind of mirror\nto reflect upon our own\n", nullptr,
         "msg.txt text/plain 48"},
        // Reports: the human part is the text, the returned message an attachment.
        {"msg_05.txt", "baz", "Yadda yadda yadda\n", nullptr, "mensagem-1.eml message/rfc822 43"},
        {"msg_16.txt", "scr-admin@socal-raves.org", "This report relates to a message you sent", nullptr,
         "mensagem-1.eml message/rfc822 2646"},
        // A message that is only a forwarded message.
        {"msg_06.txt", "barry@python.org", "", nullptr, "mensagem-1.eml message/rfc822 481"},
        {"msg_46.txt", "someone@example.com", "", nullptr, "mensagem-1.eml message/rfc822 375"},
        {"msg_07.txt", "Dingus Lovers <cravindogs@cravindogs.com>", "Hi there,\n\nThis is the dingus fish.\n", nullptr,
         "dingusfish.gif image/gif 3512"},
        // Text parts in four encodings: the first is the text; the HTML part
        // is not first, so there is no HTML body.
        {"msg_10.txt", "Dingus Lovers <cravindogs@cravindogs.com>", "This is a 7bit encoded message.\n", nullptr, ""},
        // Alternative bodies with an attached image; quoted-printable Latin-1 HTML.
        {"msg_15.txt", "XX", "Some removed test. \n", "\n\nSome removed HTML\n\n\nSome removed text.\n\n\n\n",
         "xx.gif image/gif 21"},
        // No header lines: all of it is the text.
        {"msg_19.txt", "", "Send Ppp mailing list submissions to\n\tppp@zzz.org\n\nTo subscribe", nullptr, ""},
        // Images with a Content-ID that no HTML refers to stay attachments.
        {"msg_22.txt", "a@example.com", "Text text text.", nullptr,
         "wibble.JPG image/jpeg 272, wibble2.JPG image/jpeg 317"},
        // The boundary parameter is cut short: no part is found; two To headers.
        {"msg_25.txt", "linuxuser-admin@www.linux.org.uk, postmaster@zinfandel.lacita.com", "", nullptr, ""},
        {"msg_26.txt", "timbo@jeeves.wooster.local", "Simple email with attachment.\r\n", nullptr,
         "clock.bmp application/riscos 630"},
        // An empty group as the recipient; a named external body.
        {"msg_36.txt", "", "Blah blah blah\n", nullptr, "draft-ietf-mboned-mix-00.txt message/external-body 68"},
        // Nested alternatives of unnamed binary parts: none is listed.
        {"msg_38.txt", "", "\nUnlike the test test_nested-multiples-with-internal-boundary", nullptr, ""},
        // HTML whose body is a stray MIME part.
        {"msg_40.txt", "", "----961284236552522269 Content-Type: text/html;",
         "----961284236552522269\nContent-Type: text/html;\nContent-Transfer-Encoding: 7Bit\n\n\n\n"
         "----961284236552522269--\n",
         ""},
        // multipart/alternative without a boundary.
        {"msg_41.txt", "yyy@example.com", "", nullptr, ""},
        {"msg_45.txt", "baz@bar.foo", "This is the signed contents.\n", nullptr,
         "signature.asc application/pgp-signature 189"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string raw = read_file(kEmailCorpus / c.file);
        ASSERT_FALSE(raw.empty());
        auto m = build_message_detail(raw, {}, std::nullopt);
        if (!c.to) {
            ASSERT_FALSE(m);
            EXPECT_EQ(m.error(), kUnreadableMessage);
            continue;
        }
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(address_list(m->to), c.to);
        if (*c.text)
            EXPECT_TRUE(m->text.starts_with(c.text)) << m->text;
        else
            EXPECT_EQ(m->text, "");
        EXPECT_EQ(m->html, c.html ? std::optional<std::string>(c.html) : std::nullopt);
        EXPECT_FALSE(m->remote_images_blocked);
        EXPECT_EQ(attachment_list(m->attachments), c.attachments);
    }
    auto cc = build_message_detail(read_file(kEmailCorpus / "msg_20.txt"), {}, std::nullopt);
    ASSERT_TRUE(cc);
    EXPECT_EQ(address_list(cc->cc), "ccc@zzz.org, ddd@zzz.org, eee@zzz.org") << "three Cc headers";
}

TEST(MessageDetail, EveryRealMessageIsSound) {
    if (!std::filesystem::exists(kEmailCorpus)) GTEST_SKIP() << "libpython3.11-testsuite is not installed";
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kEmailCorpus)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("msg_") || !name.ends_with(".txt")) continue;
        expect_sound(read_file(entry.path()), name);
        ++count;
    }
    EXPECT_GE(count, 40u);
}

}  // namespace
}  // namespace kelo::mail
