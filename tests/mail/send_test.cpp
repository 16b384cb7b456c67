// Sending mail, against the real aiosmtpd sink and Dovecot (the copy in
// Sent) or a loopback Graph, with files and parts of stored messages as
// attachments; the pending attachments and the send limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "fakes/http_server.h"
#include "fakes/oauth_authority.h"
#include "mail/answer_text.h"
#include "mail/messages/mime.h"
#include "mail/send_fixture.h"
#include "mail/sending/pending_attachments.h"
#include "mail/sending/send.h"
#include "mail/sending/sent_copy.h"
#include "text/base64.h"

using namespace kelo;
namespace fs = std::filesystem;

namespace {

// Sends through the fixture's app, pending attachments and sign-in state, and gives a failure as
// the text that the tests compare.
class MailSending : public test::MailSendSuite {
protected:
    Result<void> send(const model::OutgoingMail& m) {
        return test::answer_text(mail::send_mail(app_.app(), state_, signin_, m));
    }
};

TEST_F(MailSending, SmtpCarriesFilesAndForwardedPartsAndStoresTheCopy) {
    sending_account("conta-1");
    auto source = drop_source("Fonte");
    // The indexes are reversed on purpose: parts[0] is the text file, named parte-1, and parts[1]
    // is the PDF, named parte-0. The order in the mail must then come from the ids, not from the
    // source message.
    auto parts = forward(source, {1, 0});
    auto file = pick({write("planilha.csv", "a;b\r\n1;2\r\n")});
    ASSERT_EQ(file.size(), 1u);

    auto sent = send(mail_to("Relatorio mensal", {parts[0], file[0], parts[1]}));
    ASSERT_TRUE(sent) << sent.error();

    auto got = sink_.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].from, "ana@exemplo.com.br");
    // The envelope lists the Bcc address along with the To address, since the SMTP server needs it
    // to deliver; the message text must not show it.
    EXPECT_EQ(got[0].to, (std::vector<std::string>{"bruno@cliente.com", "oculto@cliente.com"}));
    const std::string& data = got[0].data;
    EXPECT_EQ(data.find("oculto"), std::string::npos) << "Bcc only in the envelope";
    // The attachments in the order of the ids, under the names of the pending entries.
    auto at = [&](const std::string& s) { return data.find(s); };
    ASSERT_NE(at("parte-1"), std::string::npos);
    EXPECT_LT(at("parte-1"), at("planilha.csv"));
    EXPECT_LT(at("planilha.csv"), at("parte-0"));
    // The text file was stored unencoded and the PDF in base64, yet both go out in base64: parts
    // are decoded on reading and encoded again for sending.
    EXPECT_NE(at(text::base64_encode("notas da reuniao")), std::string::npos);
    EXPECT_NE(at(text::base64_encode("%PDF-relatorio")), std::string::npos);

    // The same bytes in Sent; the source message stays unread.
    auto copies = sent_copies("Relatorio mensal");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].find("oculto"), std::string::npos);
    EXPECT_NE(copies[0].find(text::base64_encode("%PDF-relatorio")), std::string::npos);
    // Reading the parts over IMAP must not set the Seen flag, or forwarding an attachment would
    // mark the source message as read.
    EXPECT_FALSE(seen_on_server(source));

    // A successful send forgets its attachments.
    EXPECT_EQ(send(mail_to("De novo", {file[0]})).error(), mail::kAttachmentGone);
    // The count is still 1: the missing attachment stops the second mail before anything reaches
    // the SMTP server.
    EXPECT_EQ(sink_.received().size(), 1u);
}

// Each attachment of a message by its file name: its charset parameter
// ("" without one) and its decoded bytes.
std::map<std::string, std::pair<std::string, std::string>> attachments_of(const std::string& raw) {
    std::map<std::string, std::pair<std::string, std::string>> out;
    auto message = mail::parse_mime_message(raw);
    // The body and its parts are borrowed from the message, which therefore has to stay alive
    // until the loop ends.
    GMimeObject* body = message ? g_mime_message_get_mime_part(message.get()) : nullptr;
    // Unparsable or single-part input gives an empty map, so a caller's comparison fails instead
    // of the helper crashing.
    if (!body || !GMIME_IS_MULTIPART(body)) return out;
    for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(body)); ++i) {
        GMimeObject* part = g_mime_multipart_get_part(GMIME_MULTIPART(body), i);
        const char* name = GMIME_IS_PART(part) ? g_mime_part_get_filename(GMIME_PART(part)) : nullptr;
        // Skips the message's own text, which has no file name, and nested multiparts. Of two
        // parts with the same name, the later one would replace the earlier in the map.
        if (!name) continue;
        const char* charset = g_mime_object_get_content_type_parameter(part, "charset");
        platform::glib::Ref<GMimeStream> bytes(g_mime_stream_mem_new());
        // Writing the content through its data wrapper undoes the transfer encoding, so the bytes
        // can be compared whatever encoding the sender chose.
        g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part)), bytes.get());
        GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(bytes.get()));
        // The array belongs to the memory stream, so it is copied out while `bytes` still holds
        // the stream. The length is passed on because the data need not end in a zero byte.
        out[name] = {charset ? charset : "", std::string(reinterpret_cast<const char*>(array->data), array->len)};
    }
    return out;
}

// Text parts forwarded as the page names them (text/plain): each goes out
// in the charset it was written in, its bytes unchanged; one that named no
// charset names none.
TEST_F(MailSending, ForwardedTextPartsKeepTheirCharset) {
    sending_account("conta-1");
    // "Ata da reunião: ações" in UTF-8, "Relatório" in ISO-8859-1.
    const std::string utf8 =
        "Ata da reuni\xC3\xA3o: a\xC3\xA7\xC3\xB5"
        "es";
    // A hex escape runs on as long as hex digits follow. Here it stops at the r, but the "es" of
    // the UTF-8 text above would begin with a hex digit, which is why that literal is split in
    // two.
    const std::string latin1 = "Relat\xF3rio", ascii = "sem charset";
    // Builds one attachment whose charset, if it has one, comes in through `head`. The line break
    // before the next boundary belongs to the boundary, so the decoded content is exactly
    // `content`.
    auto part = [](const std::string& head, const std::string& name, const std::string& encoding,
                   const std::string& content) {
        return "--b1\r\nContent-Type: text/plain" + head + "; name=\"" + name +
               "\"\r\nContent-Disposition: attachment; filename=\"" + name +
               "\"\r\nContent-Transfer-Encoding: " + encoding + "\r\n\r\n" + content + "\r\n";
    };
    const std::string source_text =
        "From: Bia <bia@exemplo.com.br>\r\nTo: ana@exemplo.com.br\r\nSubject: Textos\r\n"
        "Date: Tue, 15 Dec 2026 10:00:00 -0300\r\nMessage-ID: <textos@exemplo.com.br>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
        "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\ncorpo\r\n" +
        part("; charset=utf-8", "ata.txt", "8bit", utf8) +
        part("; charset=\"ISO-8859-1\"", "latin.txt", "base64", text::base64_encode(latin1)) +
        part("", "sem.txt", "7bit", ascii) + "--b1--\r\n";
    auto source = drop_source("Textos", source_text);
    // The page states a bare text/plain for all three, so the charset can only come from the
    // stored message. Index 0 is ata.txt: the message's own text is not counted.
    auto parts = forward(source, {0, 1, 2}, "text/plain");

    auto sent = send(mail_to("Textos repassados", parts));
    ASSERT_TRUE(sent) << sent.error();
    auto got = sink_.received();
    ASSERT_EQ(got.size(), 1u);
    using Parts = std::map<std::string, std::pair<std::string, std::string>>;
    // The keys are the names of the pending entries, not ata.txt and the others, while charset and
    // bytes are those of the source.
    EXPECT_EQ(attachments_of(got[0].data),
              (Parts{{"parte-0", {"utf-8", utf8}}, {"parte-1", {"ISO-8859-1", latin1}}, {"parte-2", {"", ascii}}}));
}

TEST_F(MailSending, FailuresSendNothingAndKeepTheAttachments) {
    sending_account("conta-1");
    auto source = drop_source("Fonte falhas");
    const fs::path gone = write("sumiu.txt", "x");
    const fs::path grown = write("cresceu.bin", std::string(1'048'576, 'a'));
    // Both files are picked while intact and changed only afterwards, so these failures arise
    // during the send and not on picking.
    auto gone_id = pick({gone});
    auto grown_id = pick({grown});
    fs::remove(gone);
    // Growing from 1 MiB to 30 MiB (31,457,280 bytes) after picking shows that the limit is
    // applied to the real size, not only to the one noted when the file was picked.
    fs::resize_file(grown, 31'457'280);
    // The source has attachments 0 and 1 only, so index 7 points at nothing.
    auto missing_part = forward(source, {7});
    // A different uidvalidity means that the folder's uids were handed out anew, so the same uid
    // may now name another message. The send has to refuse instead of attaching a part of the
    // wrong mail.
    auto changed = forward({source.folder, source.uidvalidity + 1, source.uid}, {0});
    auto good_part = forward(source, {0});

    model::OutgoingMail no_recipient = mail_to("Sem destino", good_part);
    // Both lists have to be emptied, because mail_to fills in a To and a Bcc address and either
    // one would count as a recipient.
    no_recipient.to.clear();
    no_recipient.bcc.clear();
    model::OutgoingMail unknown = mail_to("Conta errada");
    unknown.account_id = "outra";

    struct Case {
        model::OutgoingMail mail;
        std::string error;
    } cases[] = {
        {unknown, "Conta de e-mail não encontrada."},
        {mail_to("Id inventado", {"nao-existe"}), mail::kAttachmentGone},
        {mail_to("Arquivo apagado", gone_id),
         "Não consegui ler o anexo " + gone.string() + ": No such file or directory"},
        {mail_to("Arquivo cresceu", grown_id), "Os anexos somam 30.0 MB; o limite de um envio é 25 MB."},
        {mail_to("Índice", missing_part), "Anexo não encontrado nesta mensagem."},
        {mail_to("Pasta mudou", changed), mail::kFolderChanged},
        {no_recipient, "Informe ao menos um destinatário."},
    };
    for (const auto& c : cases) {
        auto r = send(c.mail);
        ASSERT_FALSE(r) << c.mail.subject;
        EXPECT_EQ(r.error(), c.error) << c.mail.subject;
    }

    // A refused login gets one attempt, and the attachment stays for a retry.
    test::SmtpSink strict(test::smtp_sink_script(), {.mode = "tls", .password = "outra senha"});
    auto a = sending_account("conta-1");
    // sending_account has just pointed the account at sink_, so the port is changed and the
    // account stored once more to reach the strict server.
    a.smtp.port = static_cast<std::uint16_t>(strict.port());
    ASSERT_TRUE(mail::update_mail_accounts(app_.app().stores(), [&](auto& list) { mail::upsert_account(list, a); }));
    auto refused = send(mail_to("Senha recusada", good_part));
    ASSERT_FALSE(refused);
    // Only the prefix is compared, since the rest of the text depends on how the login was
    // refused.
    EXPECT_TRUE(refused.error().starts_with("SMTP (saída): ")) << refused.error();
    EXPECT_TRUE(strict.received().empty());
    EXPECT_TRUE(sink_.received().empty());
    EXPECT_TRUE(sent_copies("Senha recusada").empty());
    // good_part went through two failed sends, the one without recipients and the refused login,
    // and can still be taken.
    EXPECT_TRUE(state_.pending.take(good_part));
    EXPECT_FALSE(seen_on_server(source));
}

TEST_F(MailSending, CopyInSentSkippedForProvidersThatKeepOneAndOnlyLoggedOnFailure) {
    // One matching host, IMAP or SMTP, is enough, whatever its letter case or trailing dot. A
    // domain has to match whole labels at the end of the host: notgmail.com,
    // imap.gmail.com.exemplo.net and outlook.com.br all fail that.
    struct Case {
        std::string imap, smtp;
        bool keeps;
    } cases[] = {
        {"imap.gmail.com", "smtp.exemplo.com", true},
        {"IMAP.GMAIL.COM.", "smtp.exemplo.com", true},
        {"imap.exemplo.com", "smtp.office365.com", true},
        {"outlook.office365.com", "", true},
        {"imap-mail.outlook.com", "smtp-mail.Outlook.com", true},
        {"gmail.com", "", true},
        {"notgmail.com", "smtp.exemplo.com", false},
        {"imap.gmail.com.exemplo.net", "myoutlook.com", false},
        {"outlook.com.br", "office365.co", false},
    };
    for (const auto& c : cases) {
        model::MailAccount a;
        a.imap.host = c.imap;
        a.smtp.host = c.smtp;
        EXPECT_EQ(mail::provider_keeps_sent_copy(a), c.keeps) << c.imap << " " << c.smtp;
    }

    // The mail left: a copy that cannot be stored changes nothing but the log.
    sending_account("conta-1", dead_port());
    auto file = pick({write("a.txt", "conteúdo")});
    ::testing::internal::CaptureStderr();
    auto sent = send(mail_to("Sem IMAP", file));
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(sink_.received().size(), 1u);
    EXPECT_NE(log.find("[mail] conta conta-1: APPEND em Enviados falhou: IMAP (entrada): "), std::string::npos) << log;
    // The mail did go out, so its attachments are forgotten even though the copy in Sent failed; a
    // retry would send it twice.
    EXPECT_EQ(send(mail_to("Sem IMAP", file)).error(), mail::kAttachmentGone);
}

// The Graph send routes, answering from a script of statuses (then 202).
class FakeGraph {
public:
    explicit FakeGraph(std::vector<int> script) : script_(std::move(script)) {}
    mail::GraphEndpoint endpoint() const { return {server_.base_url(), std::chrono::seconds(10)}; }
    std::vector<test::FakeRequest> requests() const { return server_.requests(); }

private:
    // Members are destroyed in reverse order, so the server, declared last, goes before the mutex
    // and the script that its handler uses.
    std::mutex m_;
    std::vector<int> script_;
    test::FakeHttpServer server_{[this](const test::FakeRequest& r, test::FakeResponder& out) {
        // Reading the first status and erasing it must happen as one step, or two overlapping
        // requests could get the same one.
        std::lock_guard lock(m_);
        if (r.method != "POST" || r.path != "/me/sendMail") return out.send(404, "");
        int status = 202;
        if (!script_.empty()) {
            status = script_.front();
            script_.erase(script_.begin());
        }
        out.send(status, status == 202 ? "" : "{}");
    }};
};

TEST_F(MailSending, MicrosoftAccountsSendThroughGraph) {
    test::FakeOauthAuthority authority(test::FakeOauthAuthority::Shape::Microsoft);
    authority.accept_refresh_token("rt-ms");
    authority.set_access_token("at-graph");
    mail::MailSignInState signin{{"client-1", authority.authorize_url(), authority.token_url()},
                                 signin::GoogleEndpoints{}};
    auto a = add_account("conta-1", dead_port(), false);
    a.auth = model::MailAuth::oauth_microsoft;
    // This address matches none of the provider host names, so the missing copy in Sent has to
    // follow from the sending route and not from the host check. The dead IMAP port would make an
    // attempted copy show up in the log.
    a.imap.host = a.smtp.host = "127.0.0.1";
    ASSERT_TRUE(mail::update_mail_accounts(app_.app().stores(), [&](auto& list) { mail::upsert_account(list, a); }));
    ASSERT_TRUE(mail::store_account_secret(app_.app().credentials(), "conta-1", "rt-ms"));

    struct Case {
        std::vector<int> script;
        std::size_t requests;
        std::optional<std::string> error;
    } cases[] = {
        {{}, 1, std::nullopt},
        // A refused token: one forced renewal and one more request.
        {{401}, 2, std::nullopt},
        {{401, 401}, 2, "SMTP (saída): a Microsoft recusou o acesso de envio."},
        {{413}, 1, "SMTP (saída): a mensagem é grande demais para a Microsoft; reduza os anexos e tente de novo."},
    };
    for (const auto& c : cases) {
        // The server and its script are new for each case, but `signin` and `authority` live
        // through all of them, so an access token obtained in one case can serve the next.
        FakeGraph graph(c.script);
        auto file = pick({write("g.txt", "via graph")});
        model::OutgoingMail m = mail_to("Via Graph");
        m.bcc.clear();
        m.attachments = file;
        const std::size_t tokens_before = authority.token_requests();
        ::testing::internal::CaptureStderr();
        auto r = test::answer_text(mail::send_mail(app_.app(), state_, signin, m, graph.endpoint()));
        std::string log = ::testing::internal::GetCapturedStderr();
        auto requests = graph.requests();
        ASSERT_EQ(requests.size(), c.requests) << c.script.size();
        EXPECT_EQ(requests.back().header("authorization"), "Bearer at-graph");
        EXPECT_NE(text::base64_decode(requests.back().body).value_or("").find("Subject: Via Graph"), std::string::npos);
        // The first case has no token yet and asks for one, each 401 case asks for one renewal,
        // and the 413 case reuses the token it finds. The running total goes 0, 1, 2, 3, 3.
        EXPECT_EQ(authority.token_requests() - tokens_before, c.requests == 2 ? 1u : (tokens_before ? 0u : 1u));
        EXPECT_EQ(log.find("Enviados"), std::string::npos) << "Graph keeps its own copy: " << log;
        EXPECT_TRUE(sink_.received().empty());
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.error);
            EXPECT_TRUE(state_.pending.take(file)) << "kept for another try";
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_FALSE(state_.pending.take(file));
        }
    }
}

// The type a file is sent with, guessed from its name.
TEST(MailAttachmentTypes, GuessedFromTheName) {
    // Only what follows the last dot counts, in any letter case, and a name that is all extension,
    // such as .pdf, still has one. No dot, nothing after it or an unlisted extension gives
    // application/octet-stream.
    struct Type {
        std::string name, mime;
    } types[] = {
        {"Relatório.PDF", "application/pdf"},
        {"FOTO.JPEG", "image/jpeg"},
        {"server.log", "text/plain"},
        {".pdf", "application/pdf"},
        {"archive.tar.gz", "application/octet-stream"},
        {"sem-ponto", "application/octet-stream"},
        {"termina.", "application/octet-stream"},
        {"planilha.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    };
    for (const auto& t : types) EXPECT_EQ(mail::mime_type_for_name(t.name), t.mime) << t.name;
}

TEST(PendingAttachments, TakeForgetAndTheSendLimit) {
    mail::PendingAttachments pending;
    auto part = [](std::uint64_t size, std::string mime = "") {
        return std::vector<model::MailAttachment>{{0, "planilha.xlsx", std::move(mime), size}};
    };
    const mail::MessageKey at{"conta-1", "INBOX", 7, 9};
    // Every call registers a new entry with its own id, even for the same part of the same
    // message.
    auto id = [&](std::uint64_t size) { return mail::register_message_parts(pending, at, part(size))[0].id; };
    const std::string limit = id(mail::kSendAttachmentLimit), one = id(1), half = id(524'288), big = id(30'000'000);
    const std::string mib26 = id(26 * 1'048'576);

    // Sums are shown in units of 1,048,576 bytes with one decimal: 30,000,000 bytes read 28.6.
    // Exactly the limit passes, and one byte more fails although it still reads 25.0. An id given
    // twice is taken twice, and an unknown id is reported ahead of an excessive sum.
    struct Case {
        std::vector<std::string> ids;
        std::optional<std::string> error;  // none: taken
    } cases[] = {
        {{}, std::nullopt},
        {{limit}, std::nullopt},
        {{limit, one}, "Os anexos somam 25.0 MB; o limite de um envio é 25 MB."},
        {{big}, "Os anexos somam 28.6 MB; o limite de um envio é 25 MB."},
        {{mib26, half, half}, "Os anexos somam 27.0 MB; o limite de um envio é 25 MB."},
        {{mib26, id(262'144)}, "Os anexos somam 26.2 MB; o limite de um envio é 25 MB."},  // 26.25: half to even
        {{one, one}, std::nullopt},
        {{big, "nao-existe"}, mail::kAttachmentGone},
    };
    for (const auto& c : cases) {
        auto r = pending.take(c.ids);
        if (c.error) {
            ASSERT_FALSE(r) << c.ids.size();
            EXPECT_EQ(r.error(), *c.error);
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->size(), c.ids.size());
        }
    }

    // Taking leaves the entries; forgetting removes them and passes over unknown ids.
    ASSERT_TRUE(pending.take({one}));
    pending.forget({one, "nao-existe"});
    EXPECT_EQ(pending.take({one}).error(), mail::kAttachmentGone);

    // A forwarded part's type: the stated one without control characters, or the guess for a blank one.
    struct Mime {
        std::string stated, kept;
    } mimes[] = {
        {"", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {" \t ", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {" text/plain ", " text/plain "},
        {"text/plain\r\nBcc: x@y", "text/plainBcc: x@y"},
    };
    for (const auto& m : mimes) {
        auto picked = mail::register_message_parts(pending, at, part(1, m.stated));
        auto taken = pending.take({picked[0].id});
        ASSERT_TRUE(taken);
        EXPECT_EQ((*taken)[0].mime, m.kept) << m.stated;
        EXPECT_EQ(std::get<mail::MessagePartSource>((*taken)[0].source).message.uid, 9u);
    }
}

}  // namespace
