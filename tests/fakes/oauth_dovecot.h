#pragma once
// A Dovecot (dovecot_server.h) whose XOAUTH2 accepts exactly one access
// token for its user, checked through a loopback token introspection fake.
#include <memory>
#include <string>

#include "fakes/dovecot_server.h"
#include "fakes/http_server.h"

namespace kelo::test {

class OauthDovecot {
public:
    explicit OauthDovecot(std::string good_token);
    DovecotServer& server() { return *server_; }

private:
    std::unique_ptr<FakeHttpServer> introspect_;
    std::unique_ptr<DovecotServer> server_;
};

}  // namespace kelo::test
