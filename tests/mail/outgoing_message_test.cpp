/*
 * Tests how an account, a mail and its attachments become the bytes to send, with the sender,
 * recipients and Message-ID beside them. The results are read back through the MIME parser and
 * through build_message_detail, the reading side of the mail code, so a message must survive the
 * round trip. Hostile or careless input runs through the tests: line breaks in addresses, subjects
 * and names, blank fields, binary contents.
 */
#include "mail/sending/outgoing_message.h"

#include <gtest/gtest.h>

#include "mail/messages/message_detail.h"
#include "mail/messages/mime.h"

namespace kelo::mail {
namespace {

model::MailAccount sender_account(std::string email = "ana@exemplo.com.br") {
    model::MailAccount a;
    a.id = "conta-1";
    a.display_name = "Ana Conceição";
    a.email = std::move(email);
    a.username = "ana";
    return a;
}

// Each value has a job: the cc address has spaces to trim, the bcc must stay out of the bytes,
// subject and body need encoding, and the body has a bare \n that must become \r\n.
model::OutgoingMail outgoing_mail() {
    model::OutgoingMail m;
    m.to = {{"Bruno", "bruno@cliente.com"}};
    m.cc = {{"", "  copia@cliente.com  "}};
    m.bcc = {{"Oculto", "oculto@cliente.com"}};
    m.subject = "Orçamento aprovado";
    m.body = "Olá, segue o orçamento.\nAbraço";
    return m;
}

// A missing header and an unreadable message both give "", so an expected "" stands for a header
// left out. The text belongs to the parsed message and is copied before that is released.
std::string header(const std::string& bytes, const char* name) {
    auto parsed = parse_mime_message(bytes);
    const char* v = parsed ? g_mime_object_get_header(GMIME_OBJECT(parsed.get()), name) : nullptr;
    return v ? v : "";
}

TEST(OutgoingMessage, HeadersEnvelopeAndBcc) {
    auto built = build_outgoing_message(sender_account(), outgoing_mail(), {});
    ASSERT_TRUE(built) << built.error();
    const std::string& b = built->bytes;
    EXPECT_EQ(built->sender, "ana@exemplo.com.br");
    // To, Cc and Bcc in that order, with the spaces around the address gone.
    EXPECT_EQ(built->recipients,
              (std::vector<std::string>{"bruno@cliente.com", "copia@cliente.com", "oculto@cliente.com"}));
    EXPECT_EQ(b.find("oculto"), std::string::npos) << "Bcc travels only in the envelope";
    EXPECT_EQ(b.find("Bcc"), std::string::npos);
    // "<" + a version-4 UUID + "@" + the account's domain + ">".
    const std::string& id = built->message_id;
    // 1 for "<", 36 for the UUID and 16 for "@exemplo.com.br>", 53 in all.
    ASSERT_EQ(id.size(), 1 + 36 + 16) << id;
    EXPECT_EQ(id.substr(37), "@exemplo.com.br>");
    // The UUID starts at index 1, so its version digit, at 14 within it, is at 15 here; the
    // hyphens at 8, 13, 18 and 23 move to 9, 14, 19 and 24.
    EXPECT_EQ(id[15], '4');
    for (std::size_t i : {9u, 14u, 19u, 24u}) EXPECT_EQ(id[i], '-') << id;
    EXPECT_EQ(header(b, "Message-Id"), built->message_id);
    for (std::size_t i = b.find('\n'); i != std::string::npos; i = b.find('\n', i + 1)) ASSERT_EQ(b[i - 1], '\r');
    // The loop variable is unsigned because a plain char may be signed, and bytes from 0x80 up
    // would then be negative and pass.
    for (unsigned char c : b) ASSERT_LT(c, 0x80) << "7-bit safe";

    auto read = build_message_detail(b, {}, std::nullopt);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text, "Olá, segue o orçamento.\r\nAbraço");
    EXPECT_EQ(read->to, (std::vector<model::MailAddress>{{"Bruno", "bruno@cliente.com"}}));
    EXPECT_EQ(read->cc, (std::vector<model::MailAddress>{{"", "copia@cliente.com"}}));
    auto parsed = parse_mime_message(b);
    EXPECT_STREQ(g_mime_message_get_subject(parsed.get()), "Orçamento aprovado");
    auto* from = internet_address_list_get_address(g_mime_message_get_from(parsed.get()), 0);
    EXPECT_STREQ(internet_address_get_name(from), "Ana Conceição");
    EXPECT_NE(b.find("Content-Type: text/plain; charset=utf-8"), std::string::npos);
}

TEST(OutgoingMessage, ReferencesAndReplies) {
    struct Case {
        std::optional<std::string> in_reply_to;
        std::vector<std::string> references;
        // Blank references are dropped and the id answered to goes last, without being repeated if
        // already there. Bare c@x gets its angle brackets, while a reference with a space or line
        // break inside is left out whole, so it cannot open a header of its own.
        std::string want_in_reply_to, want_references;
    } cases[] = {
        {"  <b@x>  ", {"<a@x>", "  ", "<b@x>"}, "<b@x>", "<a@x> <b@x>"},
        {"<b@x>", {}, "<b@x>", "<b@x>"},
        {std::nullopt, {}, "", ""},
        {"c@x", {"<a@x>\r\nBcc: x@y", "a b"}, "<c@x>", "<c@x>"},  // not one token: left out
    };
    for (const auto& c : cases) {
        auto m = outgoing_mail();
        m.in_reply_to = c.in_reply_to;
        m.references = c.references;
        auto built = build_outgoing_message(sender_account(), m, {});
        ASSERT_TRUE(built);
        EXPECT_EQ(header(built->bytes, "In-Reply-To"), c.want_in_reply_to);
        EXPECT_EQ(header(built->bytes, "References"), c.want_references);
    }
}

TEST(OutgoingMessage, Attachments) {
    // The second name carries a direction override and a line break, the third is blank with an
    // unusable type. The length given for the last contents keeps the bytes from ending at the
    // NUL.
    std::vector<OutgoingAttachment> files = {{"relatório final.pdf", "application/pdf", "%PDF-1.4 ..."},
                                             {"\u202Eexe.txt\r\nX: y", "", "dados"},
                                             {"   ", "não é tipo", std::string("\0\1\2", 3)}};
    auto built = build_outgoing_message(sender_account(), outgoing_mail(), files);
    ASSERT_TRUE(built);
    EXPECT_NE(built->bytes.find("Content-Type: multipart/mixed"), std::string::npos);
    auto read = build_message_detail(built->bytes, {}, std::nullopt);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text, "Olá, segue o orçamento.\r\nAbraço");
    // The override is gone, CR and LF have become one space each, a blank name turns into "anexo",
    // and a missing or malformed type into application/octet-stream. The last number is the
    // decoded size in bytes.
    std::vector<model::MailAttachment> want = {{0, "relatório final.pdf", "application/pdf", 12},
                                               {1, "exe.txt  X: y", "application/octet-stream", 5},
                                               {2, "anexo", "application/octet-stream", 3}};
    EXPECT_EQ(read->attachments, want);
    EXPECT_EQ(find_attachment(built->bytes, 2)->contents, std::string("\0\1\2", 3));
}

TEST(OutgoingMessage, RefusedInput) {
    // The sender is invalid here as well; the expected text shows that the recipients are checked
    // first.
    auto nobody = outgoing_mail();
    nobody.to.clear();
    nobody.cc.clear();
    nobody.bcc.clear();
    EXPECT_EQ(build_outgoing_message(sender_account("inválido"), nobody, {}).error(),
              "Informe ao menos um destinatário.");
    EXPECT_EQ(build_outgoing_message(sender_account("sem-arroba"), outgoing_mail(), {}).error(),
              "Endereço de e-mail inválido: sem-arroba");
    auto bad = outgoing_mail();
    // An address with a line break is refused, not cleaned, and the error gives it back unchanged.
    bad.cc.push_back({"X", "x@y\r\nBcc: z@w"});
    EXPECT_EQ(build_outgoing_message(sender_account(), bad, {}).error(),
              "Endereço de e-mail inválido: x@y\r\nBcc: z@w");

    auto odd = outgoing_mail();
    // A subject, unlike an address, is accepted with a line break, but the text after it must not
    // become a header or a recipient: the count stays at one each from To, Cc and Bcc.
    odd.subject = "linha 1\r\nBcc: intruso@x.com";
    odd.to = {{"   ", "bruno@cliente.com"}};
    auto built = build_outgoing_message(sender_account(), odd, {});
    ASSERT_TRUE(built);
    EXPECT_EQ(built->recipients.size(), 3u);
    EXPECT_EQ(built->bytes.find("\r\nBcc:"), std::string::npos);
    EXPECT_EQ(header(built->bytes, "To"), "bruno@cliente.com");
}

// Names are cut to 200 bytes without splitting a character: 199 letters and a two-byte "é" make
// 201, so the "é" goes whole and 199 remain. A name with nothing left after cleaning becomes
// "anexo".
TEST(OutgoingMessage, AttachmentNames) {
    struct Case {
        std::string in, out;
    } cases[] = {{"  nota.pdf  ", "nota.pdf"},
                 {"\u202Efdp.exe", "fdp.exe"},
                 {"", "anexo"},
                 {"\x01\x02", "anexo"},
                 {std::string(300, 'a'), std::string(200, 'a')},
                 {std::string(199, 'a') + "é", std::string(199, 'a')}};
    for (const auto& c : cases) EXPECT_EQ(clean_attachment_name(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kelo::mail
