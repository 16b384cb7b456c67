#pragma once
// A throw-away certificate authority for TLS tests, made at test time: a CA
// certificate and a server certificate it signed for 127.0.0.1 and
// localhost. Clients trust it through the standard CA-bundle setting
// (CURL_CA_BUNDLE pointing at ca_file), never by switching verification off.
#include <string>

struct ssl_ctx_st;

namespace kelo::test {

struct TestCa {
    std::string ca_pem;       // the CA certificate
    std::string server_cert;  // PEM of the server certificate
    std::string server_key;   // PEM of its private key
    std::string ca_file;      // path of a temporary file holding ca_pem
};

// A new CA with its server certificate; the CA file is removed at exit.
TestCa make_test_ca();

// One CA made once per process and shared by every TLS fake server.
const TestCa& shared_test_ca();

// A server-side TLS context serving `ca`'s server certificate (caller frees
// with SSL_CTX_free).
ssl_ctx_st* make_server_tls_context(const TestCa& ca);

}  // namespace kelo::test
