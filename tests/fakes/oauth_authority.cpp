/*
 * One loopback server plays both endpoints: authorize() stores the PKCE challenge, redirect
 * address and client id under a new code, and token() uses up that record when the code is
 * exchanged. Refresh tokens that token() hands out join the set its later refresh requests are
 * looked up in. Test threads steer this through setters that share one mutex with the handlers, so
 * a setting takes effect on requests that read it afterwards. The shape chosen at construction
 * decides the URLs, the default scope, the error details and the identity claims.
 */
#include "fakes/oauth_authority.h"

#include <openssl/evp.h>

#include <thread>

#include "text/base64.h"
#include "text/percent.h"

namespace kelo::test {
namespace {

std::string b64url(std::string_view bytes) { return text::base64_encode(bytes, text::Base64Alphabet::Url, false); }

// The PKCE S256 transform. token() compares the result as text with the stored challenge, so the
// encoding must match the client's character for character.
std::string s256(std::string_view verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &n, EVP_sha256(), nullptr);
    return b64url(std::string_view(reinterpret_cast<const char*>(digest), n));
}

// The first value wins when a key repeats. A missing field reads as empty, so callers cannot tell
// the two apart.
std::string field(const std::vector<std::pair<std::string, std::string>>& form, std::string_view key) {
    for (const auto& [k, v] : form)
        if (k == key) return v;
    return {};
}

// Escapes quotes and backslashes only, so the text must hold no control characters such as
// newlines for the JSON to stay valid.
std::string json_text(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

FakeOauthAuthority::FakeOauthAuthority(Shape shape) : shape_(shape) {
    // Set before the server exists, so no handler can be reading it and no lock is needed.
    scope_ = shape == Shape::Microsoft ? "https://outlook.office.com/IMAP.AccessAsUser.All offline_access openid"
                                       : "openid https://mail.google.com/ email profile";
    server_ = std::make_unique<FakeHttpServer>([this](const FakeRequest& req, FakeResponder& res) {
        if (req.path.ends_with("/token"))
            token(req, res);
        else
            authorize(req, res);
    });
}

// The server goes first, while the mutex and maps its handler uses still exist.
FakeOauthAuthority::~FakeOauthAuthority() { server_.reset(); }

std::string FakeOauthAuthority::authorize_url() const {
    return server_->base_url() + (shape_ == Shape::Microsoft ? "/common/oauth2/v2.0/authorize" : "/o/oauth2/v2/auth");
}

std::string FakeOauthAuthority::token_url() const {
    return server_->base_url() + (shape_ == Shape::Microsoft ? "/common/oauth2/v2.0/token" : "/token");
}

void FakeOauthAuthority::set_identity(std::string email, std::string name, bool verified) {
    std::lock_guard lk(mu_);
    email_ = std::move(email);
    name_ = std::move(name);
    verified_ = verified;
}
void FakeOauthAuthority::set_redirect_error(std::string error, std::string description) {
    std::lock_guard lk(mu_);
    redirect_error_ = {std::move(error), std::move(description)};
}
void FakeOauthAuthority::set_access_token(std::string token) {
    std::lock_guard lk(mu_);
    access_token_ = std::move(token);
}
void FakeOauthAuthority::set_expires_in(std::optional<std::string> literal) {
    std::lock_guard lk(mu_);
    expires_in_ = std::move(literal);
}
void FakeOauthAuthority::set_rotate_refresh(bool rotate) {
    std::lock_guard lk(mu_);
    rotate_ = rotate;
}
void FakeOauthAuthority::set_granted_scope(std::optional<std::string> scope) {
    std::lock_guard lk(mu_);
    scope_ = std::move(scope);
}
void FakeOauthAuthority::set_token_answer(int status, std::string body, std::string content_type) {
    std::lock_guard lk(mu_);
    forced_ = {status, std::move(body), std::move(content_type)};
}
void FakeOauthAuthority::clear_token_answer() {
    std::lock_guard lk(mu_);
    forced_.reset();
}
void FakeOauthAuthority::set_token_delay(std::chrono::milliseconds delay) {
    std::lock_guard lk(mu_);
    delay_ = delay;
}
void FakeOauthAuthority::revoke(const std::string& refresh_token) {
    std::lock_guard lk(mu_);
    refresh_ok_.erase(refresh_token);
}
void FakeOauthAuthority::accept_refresh_token(const std::string& refresh_token) {
    std::lock_guard lk(mu_);
    refresh_ok_.insert(refresh_token);
}
std::vector<std::vector<std::pair<std::string, std::string>>> FakeOauthAuthority::token_forms() const {
    std::lock_guard lk(mu_);
    return forms_;
}
// Counts requests on arrival, so one still waiting out the delay or later refused is included.
std::size_t FakeOauthAuthority::token_requests() const {
    std::lock_guard lk(mu_);
    return forms_.size();
}
std::string FakeOauthAuthority::last_refresh_token() const {
    std::lock_guard lk(mu_);
    return last_refresh_;
}

// The caller must hold mu_, as token() does; locking again here would deadlock, since the mutex is
// not recursive.
std::string FakeOauthAuthority::id_token() const {
    std::string payload = "{\"email\":" + json_text(email_) + ",\"name\":" + json_text(name_);
    if (shape_ == Shape::Microsoft)
        payload += ",\"preferred_username\":" + json_text(email_);
    else
        payload += verified_ ? ",\"email_verified\":true" : ",\"email_verified\":false";
    payload += ",\"tid\":\"9188040d\"}";
    // The last part is a constant, not computed from the header and payload.
    return b64url(R"({"alg":"RS256","typ":"JWT"})") + "." + b64url(payload) + ".c2lnbmF0dXJh";
}

void FakeOauthAuthority::authorize(const FakeRequest& req, FakeResponder& res) {
    auto q = text::parse_form(req.query);
    std::string redirect = field(q, "redirect_uri");
    std::string state = field(q, "state");
    std::lock_guard lk(mu_);
    std::string to;
    if (redirect_error_) {
        // The redirect address must carry no query of its own, because the parameters are appended
        // after a "?".
        to = redirect + "?error=" + text::form_urlencode(redirect_error_->first) +
             "&error_description=" + text::form_urlencode(redirect_error_->second) +
             "&state=" + text::form_urlencode(state);
    } else {
        // Codes and refresh tokens share one counter: a first sign-in gives "code-1" and then
        // "rt-2", and a rotated refresh after it "rt-3".
        std::string code = "code-" + std::to_string(++serial_);
        codes_[code] = {field(q, "code_challenge"), redirect, field(q, "client_id")};
        to = redirect + "?code=" + code + "&state=" + text::form_urlencode(state);
    }
    res.send(302, "", {{"Location", to}});
}

void FakeOauthAuthority::token(const FakeRequest& req, FakeResponder& res) {
    auto form = text::parse_form(req.body);
    std::chrono::milliseconds delay;
    {
        // The form is recorded before the wait, and the lock is released so that setters and other
        // requests are not held up by the sleep.
        std::lock_guard lk(mu_);
        forms_.push_back(form);
        delay = delay_;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    std::lock_guard lk(mu_);
    // Read after the wait, so an answer set or cleared during the delay still counts.
    if (forced_) {
        auto [status, body, type] = *forced_;
        res.send(status, body, {{"Content-Type", type}});
        return;
    }
    auto refuse = [&](std::string_view error, std::string_view description) {
        std::string body = "{\"error\":" + json_text(error);
        if (shape_ == Shape::Microsoft) body += ",\"error_description\":" + json_text(description);
        res.send(400, body + "}", {{"Content-Type", "application/json"}});
    };
    std::string grant = field(form, "grant_type");
    std::string refresh;
    bool with_identity = false;
    if (grant == "authorization_code") {
        auto it = codes_.find(field(form, "code"));
        if (it == codes_.end()) return refuse("invalid_grant", "AADSTS70008: The code has expired.");
        Code c = it->second;
        // A code works once: it is erased before the checks, so a wrong verifier uses it up too.
        // The copy is needed because erasing invalidates the iterator.
        codes_.erase(it);
        // A sign-in without a challenge is refused as well, since even an empty verifier hashes to
        // a non-empty text.
        if (s256(field(form, "code_verifier")) != c.challenge || field(form, "redirect_uri") != c.redirect_uri ||
            field(form, "client_id") != c.client_id)
            return refuse("invalid_grant", "AADSTS50148: The code_verifier does not match.");
        refresh = "rt-" + std::to_string(++serial_);
        with_identity = true;
    } else if (grant == "refresh_token") {
        std::string given = field(form, "refresh_token");
        if (!refresh_ok_.contains(given))
            return refuse("invalid_grant", "AADSTS700082: The refresh token has expired.");
        refresh = given;
        if (rotate_) {
            // With rotation the old token stops working at once: after "rt-2" is traded for
            // "rt-3", sending "rt-2" again gives invalid_grant.
            refresh_ok_.erase(given);
            refresh = "rt-" + std::to_string(++serial_);
        }
    } else {
        return refuse("unsupported_grant_type", "AADSTS70003: unsupported grant type.");
    }
    refresh_ok_.insert(refresh);
    last_refresh_ = refresh;
    std::string body = "{\"token_type\":\"Bearer\",\"access_token\":" + json_text(access_token_);
    // The literal goes in unquoted, so it must be valid JSON by itself. Without it, both lifetime
    // fields are left out.
    if (expires_in_) body += ",\"expires_in\":" + *expires_in_ + ",\"ext_expires_in\":3600";
    body += ",\"refresh_token\":" + json_text(refresh);
    // Refresh answers carry neither scope nor ID token.
    if (with_identity) {
        if (scope_) body += ",\"scope\":" + json_text(*scope_);
        body += ",\"id_token\":" + json_text(id_token());
    }
    res.send(200, body + "}", {{"Content-Type", "application/json"}});
}

}  // namespace kelo::test
