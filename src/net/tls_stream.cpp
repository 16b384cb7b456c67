#include "net/tls_stream.h"

#include <poll.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <string>

#include "net/tcp_stream.h"

namespace kelo::net {
namespace {

struct CtxFree {
    void operator()(SSL_CTX* c) const noexcept { SSL_CTX_free(c); }
};
struct SslFree {
    void operator()(SSL* s) const noexcept { SSL_free(s); }
};

std::string openssl_text() {
    unsigned long e = ERR_get_error();
    std::string text;
    while (e != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        text = buf;  // the last one is the closest to the cause
        e = ERR_get_error();
    }
    return text.empty() ? "erro de TLS" : text;
}

IoError tls_error(std::string text, int code = 0) { return IoError{IoError::Kind::Tls, code, std::move(text)}; }

bool is_address_literal(const std::string& host) {
    unsigned char buf[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

class TlsStream final : public ByteStream {
public:
    TlsStream(int fd, std::unique_ptr<SSL_CTX, CtxFree> ctx, std::unique_ptr<SSL, SslFree> ssl, CancelPtr cancel)
        : fd_(fd), ctx_(std::move(ctx)), ssl_(std::move(ssl)), cancel_(std::move(cancel)) {}
    ~TlsStream() override {
        ssl_.reset();
        ::close(fd_);
    }

    std::expected<std::size_t, IoError> read_some(char* buf, std::size_t n, Deadline deadline) override {
        for (;;) {
            std::size_t got = 0;
            ERR_clear_error();
            if (SSL_read_ex(ssl_.get(), buf, n, &got) == 1) return got;
            int err = SSL_get_error(ssl_.get(), 0);
            if (err == SSL_ERROR_ZERO_RETURN) return 0;
            if (err == SSL_ERROR_SYSCALL && errno == 0) return 0;  // ended without close_notify
            auto w = step_wait(err, deadline);
            if (!w) return std::unexpected(w.error());
        }
    }

    std::expected<void, IoError> write_all(std::string_view data, Deadline deadline) override {
        while (!data.empty()) {
            std::size_t put = 0;
            ERR_clear_error();
            if (SSL_write_ex(ssl_.get(), data.data(), data.size(), &put) == 1) {
                data.remove_prefix(put);
                continue;
            }
            auto w = step_wait(SSL_get_error(ssl_.get(), 0), deadline);
            if (!w) return std::unexpected(w.error());
        }
        return {};
    }

    std::expected<std::unique_ptr<ByteStream>, IoError> start_tls(std::string_view, Deadline) override {
        return std::unexpected(tls_error("a conexão já é segura"));
    }
    bool is_tls() const noexcept override { return true; }

    // Waits as OpenSSL asks after a call that did not complete.
    std::expected<void, IoError> step_wait(int err, Deadline deadline) {
        switch (err) {
            case SSL_ERROR_WANT_READ: return wait_fd(fd_, POLLIN, deadline, cancel_.get());
            case SSL_ERROR_WANT_WRITE: return wait_fd(fd_, POLLOUT, deadline, cancel_.get());
            case SSL_ERROR_SYSCALL:
                if (errno != 0) return std::unexpected(errno_error(errno));
                return std::unexpected(IoError{IoError::Kind::Closed, 0, "a conexão caiu"});
            default: return std::unexpected(tls_error(openssl_text()));
        }
    }

    SSL* ssl() const noexcept { return ssl_.get(); }

private:
    int fd_;
    std::unique_ptr<SSL_CTX, CtxFree> ctx_;
    std::unique_ptr<SSL, SslFree> ssl_;
    CancelPtr cancel_;
};

}  // namespace

std::expected<std::unique_ptr<ByteStream>, IoError> tls_handshake(int fd, std::string_view host_view, Deadline deadline,
                                                                  CancelPtr cancel) {
    const std::string host(host_view);
    std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) {
        ::close(fd);
        return std::unexpected(tls_error(openssl_text()));
    }
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) {
        ::close(fd);
        return std::unexpected(tls_error(openssl_text()));
    }
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) {
        ::close(fd);
        return std::unexpected(tls_error(openssl_text()));
    }
    bool name_ok =
        is_address_literal(host)
            ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) == 1
            : SSL_set_tlsext_host_name(ssl.get(), host.c_str()) == 1 && SSL_set1_host(ssl.get(), host.c_str()) == 1;
    if (!name_ok) {
        ::close(fd);
        return std::unexpected(tls_error("nome de servidor inválido para TLS"));
    }
    auto stream = std::make_unique<TlsStream>(fd, std::move(ctx), std::move(ssl), std::move(cancel));
    for (;;) {
        ERR_clear_error();
        errno = 0;
        int rc = SSL_connect(stream->ssl());
        if (rc == 1) break;
        int err = SSL_get_error(stream->ssl(), rc);
        long verify = SSL_get_verify_result(stream->ssl());
        if (err == SSL_ERROR_SSL && verify != X509_V_OK)
            return std::unexpected(tls_error(X509_verify_cert_error_string(verify), static_cast<int>(verify)));
        if (err == SSL_ERROR_SYSCALL && errno == 0)
            return std::unexpected(tls_error("o servidor encerrou a conexão durante o handshake"));
        auto w = stream->step_wait(err, deadline);
        if (!w) {
            auto e = w.error();
            if (e.kind == IoError::Kind::Other || e.kind == IoError::Kind::Closed) e.kind = IoError::Kind::Tls;
            return std::unexpected(e);
        }
    }
    return stream;
}

}  // namespace kelo::net
