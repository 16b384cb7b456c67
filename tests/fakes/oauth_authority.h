#pragma once
// A loopback OAuth 2.0 authority in the shapes of the Microsoft identity
// platform and of Google: an authorization endpoint that sends the browser
// back to the redirect address with a code (or an error), and a token
// endpoint that checks the PKCE verifier and the redirect address, trades
// codes and refresh tokens for access tokens, and can be told to answer with
// error forms, HTML bodies, rotated refresh tokens, a missing or huge
// expires_in, or slowly.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/http_server.h"

namespace kelo::test {

class FakeOauthAuthority {
public:
    enum class Shape { Microsoft, Google };
    explicit FakeOauthAuthority(Shape shape);
    ~FakeOauthAuthority();

    std::string authorize_url() const;
    std::string token_url() const;

    // The identity in the ID token of the next code exchanges.
    void set_identity(std::string email, std::string name, bool verified = true);
    // The authorization endpoint redirects with this error instead of a code.
    void set_redirect_error(std::string error, std::string description);
    // The access token every successful token answer carries.
    void set_access_token(std::string token);
    // "expires_in" of the answers: a JSON literal ("3600", "18446744073709551615"), or none to leave it out.
    void set_expires_in(std::optional<std::string> literal);
    // Every refresh answer carries a new refresh token.
    void set_rotate_refresh(bool rotate);
    // The granted scope of code exchanges; none leaves "scope" out.
    void set_granted_scope(std::optional<std::string> scope);
    // The next token answers are this status and body, whatever was asked.
    void set_token_answer(int status, std::string body, std::string content_type = "application/json");
    void clear_token_answer();
    // Token answers wait this long first.
    void set_token_delay(std::chrono::milliseconds delay);
    // A refresh token that is refused from now on (invalid_grant).
    void revoke(const std::string& refresh_token);
    // A refresh token the token endpoint accepts (an account's stored authorization).
    void accept_refresh_token(const std::string& refresh_token);

    // Form fields of every token request, in order, as sent.
    std::vector<std::vector<std::pair<std::string, std::string>>> token_forms() const;
    std::size_t token_requests() const;
    // The refresh token handed out last.
    std::string last_refresh_token() const;

private:
    void authorize(const FakeRequest& req, FakeResponder& res);
    void token(const FakeRequest& req, FakeResponder& res);
    std::string id_token() const;

    const Shape shape_;
    mutable std::mutex mu_;
    std::string email_ = "ana@example.com", name_ = "Ana Souza";
    bool verified_ = true;
    std::optional<std::pair<std::string, std::string>> redirect_error_;
    std::string access_token_ = "at-1";
    std::optional<std::string> expires_in_ = "3600";
    bool rotate_ = false;
    std::optional<std::string> scope_;
    std::optional<std::tuple<int, std::string, std::string>> forced_;
    std::chrono::milliseconds delay_{0};
    struct Code {
        std::string challenge, redirect_uri, client_id;
    };
    std::map<std::string, Code> codes_;
    std::set<std::string> refresh_ok_;
    std::string last_refresh_;
    int serial_ = 0;
    std::vector<std::vector<std::pair<std::string, std::string>>> forms_;
    std::unique_ptr<FakeHttpServer> server_;
};

}  // namespace kelo::test
