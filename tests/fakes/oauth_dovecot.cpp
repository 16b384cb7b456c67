/*
 * Starts a loopback introspection server first, because Dovecot's options need its URL; a request
 * body containing "token=" and the good token is answered as active for the test user, others as
 * inactive.
 */
#include "fakes/oauth_dovecot.h"

namespace kelo::test {

OauthDovecot::OauthDovecot(std::string good_token) {
    introspect_ = std::make_unique<FakeHttpServer>([good_token](const FakeRequest& req, FakeResponder& res) {
        bool good = req.body.find("token=" + good_token) != std::string::npos;
        res.send(
            200,
            good ? std::string(R"({"active":true,"username":")") + DovecotServer::kUser + "\"}" : R"({"active":false})",
            {{"Content-Type", "application/json"}});
    });
    server_ =
        std::make_unique<DovecotServer>(DovecotOptions{.introspection_url = introspect_->base_url() + "/introspect"});
}

}  // namespace kelo::test
