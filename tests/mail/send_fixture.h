#pragma once
// A mail app with a sending account: the real aiosmtpd sink as its SMTP
// server, Dovecot for the copy in Sent and the stored messages whose
// attachments are passed on, and files to attach. The tests of mail sending
// and those of the attachment commands share it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fakes/scoped_env.h"
#include "fakes/smtp_sink.h"
#include "fakes/tls_ca.h"
#include "mail/accounts/account_store.h"
#include "mail/connections/imap_connect.h"
#include "mail/mail_fixture.h"
#include "mail/messages/message_ops.h"
#include "mail/sending/pending_attachments.h"

namespace kelo::test {

// A stored message with two attachments: a PDF (base64) and a text file.
inline std::string message_with_two_attachments(const std::string& subject) {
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

inline std::string whole_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MailSendSuite : public MailAppSuite {
protected:
    void SetUp() override {
        MailAppSuite::SetUp();
        trust_.set("CURL_CA_BUNDLE", shared_test_ca().ca_file).set("SSL_CERT_FILE", shared_test_ca().ca_file);
        files_ = app_.data_dir() / "arquivos";
        std::filesystem::create_directories(files_);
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

    // Drops a message into INBOX (by default one with two attachments);
    // its address. `subject` must be the message's.
    struct Stored {
        std::string folder;
        std::uint32_t uidvalidity = 0, uid = 0;
    };
    Stored drop_source(const std::string& subject, const std::string& message = {}) {
        const std::string folder = "INBOX";
        server_->drop_message(message.empty() ? message_with_two_attachments(subject) : message);
        auto s = imap();
        auto box = s->examine(folder, soon());
        EXPECT_TRUE(box);
        auto uids = s->uid_search("SUBJECT \"" + subject + "\"", soon());
        EXPECT_TRUE(uids && uids->size() == 1);
        return {folder, box ? box->uidvalidity.value_or(0) : 0, uids && !uids->empty() ? uids->front() : 0};
    }

    // The parts of `indexes` of a stored message, passed on to be sent as
    // the page names them (of the type `mime`): the pending ids, in order.
    std::vector<std::string> forward(const Stored& m, std::vector<std::uint32_t> indexes,
                                     const std::string& mime = "") {
        std::vector<model::MailAttachment> parts;
        for (auto i : indexes) parts.push_back({i, "parte-" + std::to_string(i), mime, 16});
        std::vector<std::string> ids;
        for (const auto& p :
             mail::register_message_parts(state_.pending, {"conta-1", m.folder, m.uidvalidity, m.uid}, parts))
            ids.push_back(p.id);
        return ids;
    }

    // Files chosen to be sent: the pending ids, in order.
    std::vector<std::string> pick(const std::vector<std::filesystem::path>& paths) {
        auto picked = mail::register_picked_files(state_.pending, paths);
        EXPECT_TRUE(picked) << picked.error();
        std::vector<std::string> ids;
        if (picked)
            for (const auto& p : *picked) ids.push_back(p.id);
        return ids;
    }

    std::filesystem::path write(const std::string& name, const std::string& data) {
        std::ofstream(files_ / name, std::ios::binary) << data;
        return files_ / name;
    }

    // The messages in kUser's Sent folder that carry `subject`.
    std::vector<std::string> sent_copies(const std::string& subject) {
        std::vector<std::string> out;
        for (const char* sub : {"new", "cur"}) {
            auto dir = std::filesystem::path(server_->maildir()) / ".Sent" / sub;
            if (!std::filesystem::exists(dir)) continue;
            for (const auto& e : std::filesystem::directory_iterator(dir)) {
                std::string text = whole_file(e.path());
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
        auto s = mail::connect_imap(add_account("leitura"), mail::PasswordLogin{DovecotServer::kPassword});
        EXPECT_TRUE(s) << s.error().message;
        return std::move(*s);
    }
    static net::Deadline soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(20); }

    ScopedEnv trust_;
    SmtpSink sink_{smtp_sink_script(), {.mode = "tls", .password = DovecotServer::kPassword}};
    std::filesystem::path files_;
};

}  // namespace kelo::test
