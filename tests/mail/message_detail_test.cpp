#include "mail/message_detail.h"

#include <gtest/gtest.h>

#include "text/base64.h"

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

}  // namespace
}  // namespace kelo::mail
