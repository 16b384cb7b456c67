/*
 * Keeps one Dovecot server alive for the whole suite; `server_` only borrows from `dovecot_`,
 * which owns it.
 */
#include "fakes/dovecot_suite.h"

#include <cstdio>
#include <cstdlib>

#include "fakes/tls_ca.h"

namespace kelo::test {

DovecotServer* DovecotSuite::server_ = nullptr;
OauthDovecot* DovecotSuite::dovecot_ = nullptr;

void DovecotSuite::SetUpTestSuite() {
    dovecot_ = new OauthDovecot(kGoodToken);
    server_ = &dovecot_->server();
}

void DovecotSuite::TearDownTestSuite() {
    // The log is read before the delete, since `server_` points into the object about to go.
    if (server_ && std::getenv("KELO_DOVECOT_LOG")) std::fprintf(stderr, "%s", server_->log().c_str());
    delete dovecot_;
    dovecot_ = nullptr;
    server_ = nullptr;
}

void DovecotSuite::SetUp() { env_.set("SSL_CERT_FILE", shared_test_ca().ca_file); }

}  // namespace kelo::test
