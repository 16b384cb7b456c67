#include "fakes/tls_ca.h"

#include <unistd.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace kelo::test {
namespace {

template <class T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

KeyPtr new_key() {
    KeyPtr k(EVP_EC_gen("P-256"));
    check(k != nullptr, "key generation");
    return k;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

CertPtr new_cert(EVP_PKEY* key, const char* cn, long serial) {
    CertPtr c(X509_new());
    check(c != nullptr, "certificate");
    X509_set_version(c.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c.get()), 7L * 24 * 3600);
    X509_set_pubkey(c.get(), key);
    X509_NAME* name = X509_get_subject_name(c.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    return c;
}

template <class Write>
std::string pem_text(Write write) {
    BIO* b = BIO_new(BIO_s_mem());
    write(b);
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    std::string s(data, static_cast<std::size_t>(n));
    BIO_free(b);
    return s;
}

std::string to_pem(X509* c) {
    return pem_text([&](BIO* b) { PEM_write_bio_X509(b, c); });
}

std::string to_pem(EVP_PKEY* k) {
    return pem_text([&](BIO* b) { PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr); });
}

// Files to remove when the process exits.
struct TempFiles {
    std::mutex mu;
    std::vector<std::string> paths;
    ~TempFiles() {
        for (auto& p : paths) ::unlink(p.c_str());
    }
};
TempFiles& temp_files() {
    static TempFiles t;
    return t;
}

std::string write_temp(const std::string& content) {
    const char* dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/kelo-test-ca-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = ::mkstemp(buf.data());
    check(fd >= 0, "temporary file");
    std::size_t off = 0;
    while (off < content.size()) {
        ssize_t w = ::write(fd, content.data() + off, content.size() - off);
        check(w > 0, "write temporary file");
        off += static_cast<std::size_t>(w);
    }
    ::close(fd);
    std::string path(buf.data());
    std::lock_guard lk(temp_files().mu);
    temp_files().paths.push_back(path);
    return path;
}

// A certificate for `key` named `cn`, signed by `issuer` (itself when null).
CertPtr issue(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key,
              std::initializer_list<std::pair<int, const char*>> extensions) {
    static long serial = 1;
    CertPtr cert = new_cert(key, cn, serial++);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    for (auto [nid, value] : extensions) add_ext(cert.get(), signer, nid, value);
    check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "sign certificate");
    return cert;
}

}  // namespace

TestCa make_test_ca() {
    KeyPtr ca_key = new_key();
    CertPtr ca = issue(ca_key.get(), "Kelo Test CA", nullptr, ca_key.get(),
                       {{NID_basic_constraints, "critical,CA:TRUE"},
                        {NID_key_usage, "critical,keyCertSign,cRLSign"},
                        {NID_subject_key_identifier, "hash"}});
    KeyPtr key = new_key();
    CertPtr cert = issue(key.get(), "127.0.0.1", ca.get(), ca_key.get(),
                         {{NID_basic_constraints, "critical,CA:FALSE"},
                          {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                          {NID_ext_key_usage, "serverAuth"},
                          {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                          {NID_authority_key_identifier, "keyid"}});

    TestCa out;
    out.ca_pem = to_pem(ca.get());
    out.server_cert = to_pem(cert.get());
    out.server_key = to_pem(key.get());
    out.ca_file = write_temp(out.ca_pem);
    return out;
}

const TestCa& shared_test_ca() {
    static const TestCa ca = make_test_ca();
    return ca;
}

ssl_ctx_st* make_server_tls_context(const TestCa& ca) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    check(ctx != nullptr, "TLS context");
    BIO* cb = BIO_new_mem_buf(ca.server_cert.data(), static_cast<int>(ca.server_cert.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO* kb = BIO_new_mem_buf(ca.server_key.data(), static_cast<int>(ca.server_key.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    check(cert && key, "read server certificate");
    check(SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1, "use server certificate");
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

}  // namespace kelo::test
