#pragma once
// A Microsoft and a Google credential whose refreshes go to a loopback
// authority that accepts their stored refresh tokens; the Microsoft one
// records every rotated refresh token handed to its store, which can be made
// to fail.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/oauth_authority.h"
#include "signin/google_client.h"
#include "signin/google_token.h"
#include "signin/microsoft_token.h"

namespace kelo::test {

struct MicrosoftRefreshRig {
    FakeOauthAuthority authority{FakeOauthAuthority::Shape::Microsoft};
    std::vector<std::string> renewed;
    bool store_fails = false;
    signin::MicrosoftCredential cred;

    MicrosoftRefreshRig() {
        authority.accept_refresh_token("rt-stored");
        cred.user = "ana@contoso.com";
        cred.state = std::make_shared<signin::MicrosoftTokenState>("rt-stored");
        cred.config =
            signin::build_microsoft_oauth_config({"client-1", authority.authorize_url(), authority.token_url()});
        cred.on_renewed = std::make_shared<const std::function<Result<void>(const std::string&)>>(
            [this](const std::string& t) -> Result<void> {
                renewed.push_back(t);
                if (store_fails) return fail("chaveiro trancado");
                return {};
            });
    }
};

struct GoogleRefreshRig {
    FakeOauthAuthority authority{FakeOauthAuthority::Shape::Google};
    signin::GoogleCredential cred;

    explicit GoogleRefreshRig(std::optional<std::string> secret = std::nullopt) {
        authority.accept_refresh_token("g-stored");
        cred.user = "ana@gmail.com";
        cred.refresh_token = "g-stored";
        cred.state = std::make_shared<signin::GoogleTokenState>();
        cred.client = signin::build_google_oauth_client("cid.apps.googleusercontent.com", std::move(secret),
                                                        {authority.authorize_url(), authority.token_url(), "", ""});
    }
};

}  // namespace kelo::test
