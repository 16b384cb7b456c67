#include "net/smtp_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "net/curl_setup.h"

namespace kelo::net {

namespace {

struct Transfer {
    const SmtpOptions* options = nullptr;
    std::string_view upload;
    std::string last_reply;  // the server's last error reply (4xx, 5xx), its lines joined
    std::string reply_in_progress;
    bool auth_answered = false;  // a reply to AUTH came
    bool sent_auth = false;
    bool login_required = false;  // a run that ends without AUTH sent fails (NoAuthMechanism)
    AddressCheck address_check;   // with the options' policy

    // Server replies come in as "header" data; our own commands are never kept.
    static int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
        auto* t = static_cast<Transfer*>(self);
        if (type == CURLINFO_HEADER_OUT) {
            // Only the verb is looked at: AUTH lines carry the secret.
            std::string_view line(data, std::min<size_t>(size, 5));
            if (line.starts_with("AUTH ") || line.starts_with("auth ")) t->sent_auth = true;
            return 0;
        }
        if (type != CURLINFO_HEADER_IN) return 0;
        std::string_view line(data, size);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        // "250-..." continues a reply, "250 ..." ends it.
        if (!t->reply_in_progress.empty()) t->reply_in_progress += ' ';
        t->reply_in_progress += line;
        if (line.size() < 4 || line[3] != '-') {
            // The QUIT after a failure answers too: keep the failure's reply.
            if (!t->reply_in_progress.empty() && (t->reply_in_progress[0] == '4' || t->reply_in_progress[0] == '5'))
                t->last_reply = t->reply_in_progress;
            t->reply_in_progress.clear();
            if (t->sent_auth) t->auth_answered = true;
        }
        return 0;
    }

    static size_t on_read(char* buffer, size_t size, size_t n, void* self) {
        auto* t = static_cast<Transfer*>(self);
        const size_t take = std::min(size * n, t->upload.size());
        std::copy_n(t->upload.data(), take, buffer);
        t->upload.remove_prefix(take);
        return take;
    }

    static size_t on_write(char*, size_t size, size_t n, void*) { return size * n; }

    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* t = static_cast<Transfer*>(self);
        return t->options->cancel && t->options->cancel->cancelled() ? 1 : 0;
    }
};

std::string server_url(const SmtpServer& server) {
    const bool v6 = server.host.find(':') != std::string::npos;
    const std::string host = v6 ? "[" + server.host + "]" : server.host;
    return (server.security == SmtpSecurity::Tls ? "smtps://" : "smtp://") + host + ":" + std::to_string(server.port);
}

long reply_code(const std::string& reply) {
    if (reply.size() < 3 || !std::isdigit(static_cast<unsigned char>(reply[0]))) return 0;
    return std::strtol(reply.substr(0, 3).c_str(), nullptr, 10);
}

SmtpError error_of(CURLcode rc, const Transfer& t, const char* errbuf) {
    SmtpError e;
    e.reply = reply_code(t.last_reply);
    const std::string curl_text = *errbuf ? errbuf : curl_easy_strerror(rc);
    e.text = curl_text;
    switch (rc) {
        case CURLE_LOGIN_DENIED:
            if (t.auth_answered) {
                e.kind = SmtpError::Kind::LoginRejected;
                e.text = t.last_reply;
            } else {
                e.kind = SmtpError::Kind::NoAuthMechanism;
            }
            return e;
        case CURLE_OPERATION_TIMEDOUT: e.kind = SmtpError::Kind::Timeout; return e;
        case CURLE_COULDNT_RESOLVE_HOST: e.kind = SmtpError::Kind::NotFound; return e;
        case CURLE_COULDNT_CONNECT:
            e.kind = t.address_check.refused.empty() ? SmtpError::Kind::Refused : SmtpError::Kind::Other;
            if (!t.address_check.refused.empty()) e.text = "endereço de servidor não permitido";
            return e;
        case CURLE_ABORTED_BY_CALLBACK: e.kind = SmtpError::Kind::Cancelled; return e;
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER: e.kind = SmtpError::Kind::Tls; return e;
        default: break;
    }
    if (e.reply >= 400) {
        e.kind = SmtpError::Kind::Reply;
        e.text = t.last_reply;
    }
    return e;
}

struct EasyDeleter {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::expected<void, SmtpError> run(const SmtpServer& server, const SmtpLogin& login, const SmtpOptions& options,
                                   const std::function<void(CURL*, Transfer&)>& configure) {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return std::unexpected(SmtpError{SmtpError::Kind::Other, 0, "não foi possível iniciar o cliente SMTP"});
    CURL* e = easy.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    Transfer t;
    t.options = &options;
    const std::string url = server_url(server);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(e, CURLOPT_USE_SSL,
                     static_cast<long>(server.security == SmtpSecurity::Plain ? CURLUSESSL_NONE : CURLUSESSL_ALL));
    set_trust_store(e);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.step.count()));
    curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     static_cast<long>(std::max<long>(1, options.step.count() / 1000)));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total.count()));
    curl_easy_setopt(e, CURLOPT_USERNAME, login.user.c_str());
    if (login.bearer) {
        curl_easy_setopt(e, CURLOPT_XOAUTH2_BEARER, login.bearer->c_str());
        curl_easy_setopt(e, CURLOPT_LOGIN_OPTIONS, "AUTH=XOAUTH2");
    } else {
        curl_easy_setopt(e, CURLOPT_PASSWORD, login.password.c_str());
    }
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);  // the replies reach on_debug; nothing is printed
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &Transfer::on_debug);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    if (options.policy) {
        t.address_check.policy = options.policy;
        set_address_check(e, &t.address_check);
    }
    configure(e, t);
    const CURLcode rc = curl_easy_perform(e);
    if (rc != CURLE_OK) return std::unexpected(error_of(rc, t, errbuf));
    // curl goes on without a login when the server offers none (no AUTH
    // in its EHLO answer, as before STARTTLS).
    if (t.login_required && !t.sent_auth)
        return std::unexpected(SmtpError{SmtpError::Kind::NoAuthMechanism, 0, "o servidor não ofereceu login"});
    return {};
}

}  // namespace

std::expected<void, SmtpError> smtp_send(const SmtpServer& server, const SmtpLogin& login, std::string_view from,
                                         const std::vector<std::string>& recipients, std::string_view data,
                                         const SmtpOptions& options) {
    const std::string mail_from = "<" + std::string(from) + ">";
    std::unique_ptr<curl_slist, ListDeleter> rcpt;
    for (const auto& r : recipients) rcpt.reset(curl_slist_append(rcpt.release(), ("<" + r + ">").c_str()));
    return run(server, login, options, [&](CURL* e, Transfer& t) {
        t.upload = data;
        curl_easy_setopt(e, CURLOPT_MAIL_FROM, mail_from.c_str());
        curl_easy_setopt(e, CURLOPT_MAIL_RCPT, rcpt.get());
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data.size()));
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::on_read);
        curl_easy_setopt(e, CURLOPT_READDATA, &t);
    });
}

std::expected<void, SmtpError> smtp_check(const SmtpServer& server, const SmtpLogin& login,
                                          const SmtpOptions& options) {
    const bool has_login = !login.password.empty() || login.bearer;
    return run(server, login, options, [&](CURL* e, Transfer& t) {
        t.login_required = has_login;
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "NOOP");
    });
}

}  // namespace kelo::net
