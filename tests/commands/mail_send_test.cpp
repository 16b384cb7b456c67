// Sending mail as the front end does it, against the real aiosmtpd sink and
// Dovecot (the copy in Sent) or a loopback Graph; the attachments picked in
// a fake dialog or passed on from a stored message; saving an attachment.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "commands/mail_attachments.h"
#include "commands/mail_send.h"
#include "fakes/http_server.h"
#include "fakes/oauth_authority.h"
#include "fakes/smtp_sink.h"
#include "fakes/tls_ca.h"
#include "framework/dialogs.h"
#include "mail/imap_connect.h"
#include "mail/mail_fixture.h"
#include "mail/message_ops.h"
#include "mail/pending_attachments.h"
#include "mail/sent_copy.h"
#include "text/base64.h"

using Json = nlohmann::ordered_json;
using namespace kelo;
namespace fs = std::filesystem;

namespace {

// A stored message with two attachments: a PDF (base64) and a text file.
std::string source_message(const std::string& subject) {
    return "From: Bia <bia@exemplo.com.br>\r\nTo: ana@exemplo.com.br\r\nSubject: " + subject +
           "\r\nDate: Tue, 15 Dec 2026 10:00:00 -0300\r\nMessage-ID: <" + subject +
           "@exemplo.com.br>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
           "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\ncorpo\r\n"
           "--b1\r\nContent-Type: application/pdf; name=\"relatorio.pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"relatorio.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           "JVBERi1yZWxhdG9yaW8=\r\n"
           "--b1\r\nContent-Type: text/plain; name=\"notas.txt\"\r\n"
           "Content-Disposition: attachment; filename=\"notas.txt\"\r\n\r\nnotas da reuniao\r\n--b1--\r\n";
}

// 8-4-4-4-12 lower-case hex digits, version 4, variant 8 to b.
bool is_uuid_v4(const std::string& id) {
    if (id.size() != 36 || id[14] != '4' || std::string_view("89ab").find(id[19]) == std::string_view::npos)
        return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : std::string_view("0123456789abcdef").find(id[i]) == std::string_view::npos)
            return false;
    }
    return true;
}

class FakeDialogs : public fw::Dialogs {
public:
    std::vector<fs::path> open(const fw::OpenOptions& o) override {
        EXPECT_TRUE(o.multiple);
        return picked;
    }
    bool message(const fw::MessageOptions&) override { return true; }

    std::vector<fs::path> picked;            // what the open dialog answers
    std::optional<fs::path> save_answer;     // what the save dialog answers
    std::vector<std::string> offered_names;  // default names of the save dialogs

protected:
    std::optional<fs::path> run_save(const fw::SaveOptions& o) override {
        offered_names.push_back(o.default_path);
        return save_answer;
    }
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MailSend : public test::MailAppSuite {
protected:
    void SetUp() override {
        MailAppSuite::SetUp();
        trust_.set("CURL_CA_BUNDLE", test::shared_test_ca().ca_file)
            .set("SSL_CERT_FILE", test::shared_test_ca().ca_file);
        files_ = app_.data_dir() / "arquivos";
        fs::create_directories(files_);
        fw::AppServices services = app_.app().services();
        services.dialogs = dialogs_;
        dialog_app_ = std::make_unique<fw::App>(services);
    }

    // A password account whose SMTP server is the sink.
    model::MailAccount sending_account(const std::string& id, int imap_port = 0) {
        auto a = add_account(id, imap_port);
        a.smtp.port = static_cast<std::uint16_t>(sink_.port());
        EXPECT_TRUE(
            mail::update_mail_accounts(app_.app().stores(), [&](auto& list) { mail::upsert_account(list, a); }));
        return a;
    }

    model::OutgoingMail mail_to(const std::string& subject, std::vector<std::string> attachments = {}) {
        model::OutgoingMail m;
        m.account_id = "conta-1";
        m.to = {{"Bruno", "bruno@cliente.com"}};
        m.bcc = {{"", "oculto@cliente.com"}};
        m.subject = subject;
        m.body = "Segue em anexo.";
        m.attachments = std::move(attachments);
        return m;
    }

    Result<Json> send(const model::OutgoingMail& m) { return commands::mail_send(app_.app(), state_, signin_, m); }

    // Drops the source message into INBOX; its address.
    struct Stored {
        std::string folder;
        std::uint32_t uidvalidity = 0, uid = 0;
    };
    Stored drop_source(const std::string& subject) {
        const std::string folder = "INBOX";
        server_->drop_message(source_message(subject));
        auto s = imap();
        auto box = s->examine(folder, soon());
        EXPECT_TRUE(box);
        auto uids = s->uid_search("SUBJECT \"" + subject + "\"", soon());
        EXPECT_TRUE(uids && uids->size() == 1);
        return {folder, box ? box->uidvalidity.value_or(0) : 0, uids && !uids->empty() ? uids->front() : 0};
    }

    std::vector<std::string> forward(const Stored& m, std::vector<std::uint32_t> indexes) {
        std::vector<model::MailAttachment> parts;
        for (auto i : indexes) parts.push_back({i, "parte-" + std::to_string(i), "", 16});
        auto picked = commands::mail_forward_attachments(state_, {"conta-1", m.folder, m.uidvalidity, m.uid}, parts);
        std::vector<std::string> ids;
        for (const auto& p : *picked) ids.push_back(p["id"]);
        return ids;
    }

    std::vector<std::string> pick(std::vector<fs::path> paths) {
        dialogs_->picked = std::move(paths);
        auto picked = commands::mail_pick_attachments(*dialog_app_, state_);
        EXPECT_TRUE(picked) << picked.error();
        std::vector<std::string> ids;
        if (picked)
            for (const auto& p : *picked) ids.push_back(p["id"]);
        return ids;
    }

    fs::path write(const std::string& name, const std::string& data) {
        std::ofstream(files_ / name, std::ios::binary) << data;
        return files_ / name;
    }

    // The messages in kUser's Sent folder that carry `subject`.
    std::vector<std::string> sent_copies(const std::string& subject) {
        std::vector<std::string> out;
        for (const char* sub : {"new", "cur"}) {
            fs::path dir = fs::path(server_->maildir()) / ".Sent" / sub;
            if (!fs::exists(dir)) continue;
            for (const auto& e : fs::directory_iterator(dir)) {
                std::string text = read_file(e.path());
                // Dovecot keeps the lines with bare line feeds.
                if (text.find("Subject: " + subject + "\n") != std::string::npos) out.push_back(text);
            }
        }
        return out;
    }

    bool seen_on_server(const Stored& m) {
        auto s = imap();
        EXPECT_TRUE(s->examine(m.folder, soon()));
        auto seen = s->uid_search("SEEN UID " + std::to_string(m.uid), soon());
        return seen && !seen->empty();
    }

    mail::ImapSession imap() {
        auto s = mail::connect_imap(add_account("leitura"), mail::PasswordLogin{test::DovecotServer::kPassword});
        EXPECT_TRUE(s) << s.error().message;
        return std::move(*s);
    }
    static net::Deadline soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(20); }

    test::ScopedEnv trust_;
    test::SmtpSink sink_{test::smtp_sink_script(), {.mode = "tls", .password = test::DovecotServer::kPassword}};
    std::shared_ptr<FakeDialogs> dialogs_ = std::make_shared<FakeDialogs>();
    std::unique_ptr<fw::App> dialog_app_;
    fs::path files_;
};

TEST_F(MailSend, SmtpCarriesFilesAndForwardedPartsAndStoresTheCopy) {
    sending_account("conta-1");
    auto source = drop_source("Fonte");
    auto parts = forward(source, {1, 0});
    auto file = pick({write("planilha.csv", "a;b\r\n1;2\r\n")});
    ASSERT_EQ(file.size(), 1u);

    auto sent = send(mail_to("Relatorio mensal", {parts[0], file[0], parts[1]}));
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(*sent, Json(nullptr));

    auto got = sink_.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].from, "ana@exemplo.com.br");
    EXPECT_EQ(got[0].to, (std::vector<std::string>{"bruno@cliente.com", "oculto@cliente.com"}));
    const std::string& data = got[0].data;
    EXPECT_EQ(data.find("oculto"), std::string::npos) << "Bcc only in the envelope";
    // The attachments in the order of the ids, under the names of the pending entries.
    auto at = [&](const std::string& s) { return data.find(s); };
    ASSERT_NE(at("parte-1"), std::string::npos);
    EXPECT_LT(at("parte-1"), at("planilha.csv"));
    EXPECT_LT(at("planilha.csv"), at("parte-0"));
    EXPECT_NE(at(text::base64_encode("notas da reuniao")), std::string::npos);
    EXPECT_NE(at(text::base64_encode("%PDF-relatorio")), std::string::npos);

    // The same bytes in Sent; the source message stays unread.
    auto copies = sent_copies("Relatorio mensal");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].find("oculto"), std::string::npos);
    EXPECT_NE(copies[0].find(text::base64_encode("%PDF-relatorio")), std::string::npos);
    EXPECT_FALSE(seen_on_server(source));

    // A successful send forgets its attachments.
    EXPECT_EQ(send(mail_to("De novo", {file[0]})).error(), mail::kAttachmentGone);
    EXPECT_EQ(sink_.received().size(), 1u);
}

TEST_F(MailSend, FailuresSendNothingAndKeepTheAttachments) {
    sending_account("conta-1");
    auto source = drop_source("Fonte falhas");
    const fs::path gone = write("sumiu.txt", "x");
    const fs::path grown = write("cresceu.bin", std::string(1'048'576, 'a'));
    auto gone_id = pick({gone});
    auto grown_id = pick({grown});
    fs::remove(gone);
    fs::resize_file(grown, 31'457'280);
    auto missing_part = forward(source, {7});
    auto changed = forward({source.folder, source.uidvalidity + 1, source.uid}, {0});
    auto good_part = forward(source, {0});

    model::OutgoingMail no_recipient = mail_to("Sem destino", good_part);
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
    a.smtp.port = static_cast<std::uint16_t>(strict.port());
    ASSERT_TRUE(mail::update_mail_accounts(app_.app().stores(), [&](auto& list) { mail::upsert_account(list, a); }));
    auto refused = send(mail_to("Senha recusada", good_part));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("SMTP (saída): ")) << refused.error();
    EXPECT_TRUE(strict.received().empty());
    EXPECT_TRUE(sink_.received().empty());
    EXPECT_TRUE(sent_copies("Senha recusada").empty());
    EXPECT_TRUE(state_.pending.take(good_part));
    EXPECT_FALSE(seen_on_server(source));
}

TEST_F(MailSend, CopyInSentSkippedForProvidersThatKeepOneAndOnlyLoggedOnFailure) {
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
    EXPECT_EQ(send(mail_to("Sem IMAP", file)).error(), mail::kAttachmentGone);
}

// The Graph send routes, answering from a script of statuses (then 202).
class FakeGraph {
public:
    explicit FakeGraph(std::vector<int> script) : script_(std::move(script)) {}
    mail::GraphEndpoint endpoint() const { return {server_.base_url(), std::chrono::seconds(10)}; }
    std::vector<test::FakeRequest> requests() const { return server_.requests(); }

private:
    std::mutex m_;
    std::vector<int> script_;
    test::FakeHttpServer server_{[this](const test::FakeRequest& r, test::FakeResponder& out) {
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

TEST_F(MailSend, MicrosoftAccountsSendThroughGraph) {
    test::FakeOauthAuthority authority(test::FakeOauthAuthority::Shape::Microsoft);
    authority.accept_refresh_token("rt-ms");
    authority.set_access_token("at-graph");
    mail::MailSignInState signin{{"client-1", authority.authorize_url(), authority.token_url()},
                                 signin::GoogleEndpoints{}};
    auto a = add_account("conta-1", dead_port(), false);
    a.auth = model::MailAuth::oauth_microsoft;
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
        FakeGraph graph(c.script);
        auto file = pick({write("g.txt", "via graph")});
        model::OutgoingMail m = mail_to("Via Graph");
        m.bcc.clear();
        m.attachments = file;
        const std::size_t tokens_before = authority.token_requests();
        ::testing::internal::CaptureStderr();
        auto r = commands::mail_send(app_.app(), state_, signin, m, graph.endpoint());
        std::string log = ::testing::internal::GetCapturedStderr();
        auto requests = graph.requests();
        ASSERT_EQ(requests.size(), c.requests) << c.script.size();
        EXPECT_EQ(requests.back().header("authorization"), "Bearer at-graph");
        EXPECT_NE(text::base64_decode(requests.back().body).value_or("").find("Subject: Via Graph"), std::string::npos);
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

TEST_F(MailSend, PickingAttachmentsOnlyRegistersWhatTheDialogGave) {
    // Cancelled: nothing registered, an empty list.
    dialogs_->picked.clear();
    EXPECT_EQ(*commands::mail_pick_attachments(*dialog_app_, state_), Json::array());
    EXPECT_EQ(*commands::mail_pick_attachments(app_.app(), state_), Json::array()) << "no dialog at all";

    const fs::path report = write("Relatório.PDF", "%PDF");
    dialogs_->picked = {report};
    auto picked = commands::mail_pick_attachments(*dialog_app_, state_);
    ASSERT_TRUE(picked) << picked.error();
    ASSERT_EQ(picked->size(), 1u);
    EXPECT_EQ((*picked)[0]["filename"], "Relatório.PDF");
    EXPECT_EQ((*picked)[0]["size"], 4);
    EXPECT_TRUE(is_uuid_v4((*picked)[0]["id"].get<std::string>())) << (*picked)[0]["id"];
    auto taken = state_.pending.take({(*picked)[0]["id"]});
    ASSERT_TRUE(taken);
    EXPECT_EQ((*taken)[0].mime, "application/pdf");

    const fs::path big = files_ / "grande.bin";
    std::ofstream(big).close();
    fs::resize_file(big, mail::kSendAttachmentLimit + 1);
    struct Case {
        std::vector<fs::path> paths;
        std::string error;
    } cases[] = {
        {{report, files_, report}, files_.string() + " não é um arquivo."},
        {{report, files_ / "nada.txt"},
         "Não consegui ler " + (files_ / "nada.txt").string() + ": No such file or directory"},
        {{big}, big.string() + " tem 25.0 MB; o limite de um envio é 25 MB."},
        {{"relativo.txt"}, "Caminho inválido: relativo.txt"},
    };
    for (const auto& c : cases) {
        dialogs_->picked = c.paths;
        auto r = commands::mail_pick_attachments(*dialog_app_, state_);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST_F(MailSend, SavesAnAttachmentWhereTheUserChose) {
    add_account("conta-1");
    auto source = drop_source("Para salvar");
    const mail::MessageKey message{"conta-1", source.folder, source.uidvalidity, source.uid};
    auto save = [&](std::uint32_t index) {
        return commands::mail_save_attachment(*dialog_app_, state_, signin_, message, index);
    };

    // Cancelled: null and nothing written.
    auto cancelled = save(0);
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ(*cancelled, Json(nullptr));
    EXPECT_EQ(dialogs_->offered_names, (std::vector<std::string>{"relatorio.pdf"}));

    // An existing file is replaced whole, and the page may show it afterwards.
    const fs::path target = write("escolhido.pdf", "conteúdo antigo e mais longo");
    dialogs_->save_answer = target;
    auto saved = save(0);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, target.string());
    EXPECT_EQ(read_file(target), "%PDF-relatorio");
    EXPECT_TRUE(dialog_app_->downloaded_file(target));
    EXPECT_FALSE(seen_on_server(source));

    // A write that fails midway leaves the old file as it was.
    const fs::path kept = write("guardado.txt", "precioso");
    dialogs_->save_answer = kept;
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit tiny = old;
    tiny.rlim_cur = 4;
    auto old_signal = ::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    auto failed = save(1);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_signal);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Não consegui gravar o anexo em " + kept.string() + ": ")) << failed.error();
    EXPECT_EQ(read_file(kept), "precioso");
    EXPECT_EQ(std::distance(fs::directory_iterator(files_), {}), 2) << "no temporary file left";

    EXPECT_EQ(save(9).error(), "Anexo não encontrado nesta mensagem.");
}

TEST(MailAttachmentNames, SaveDialogNamesAndGuessedTypes) {
    struct Name {
        std::string given, offered;
    } names[] = {
        {"C:\\Users\\ana\\Relatório.pdf", "Relatório.pdf"},
        {"../../etc/passwd", "passwd"},
        {"pasta/..", "anexo"},
        {"...", "anexo"},
        {"", "anexo"},
        {"   ", "anexo"},
        {"..oculto.txt", "oculto.txt"},
        {"a\tb.txt", "a b.txt"},
        {"\u202Etxt.exe", "txt.exe"},
    };
    for (const auto& n : names) EXPECT_EQ(commands::attachment_file_name(n.given), n.offered) << n.given;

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
    auto id = [&](std::uint64_t size) { return mail::register_message_parts(pending, at, part(size))[0].id; };
    const std::string limit = id(mail::kSendAttachmentLimit), one = id(1), half = id(524'288), big = id(30'000'000);
    const std::string mib26 = id(26 * 1'048'576);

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
