#pragma once
// What the identity providers answer: the token endpoint's JSON body and the
// claims in an ID token's payload (never verified: the token comes straight
// from the endpoint over TLS, and only these claims are read). Also the
// expiry of an access token, the cached token with its reuse margin, and the
// form POST that both providers' token requests send.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/schema.h"
#include "net/http_client.h"
#include "text/percent.h"

namespace kelo::signin {

using SteadyTime = std::chrono::steady_clock::time_point;

// A token endpoint's answer (Microsoft's and Google's); every field
// optional. Only Microsoft's sign-in reads error_description.
struct TokenResponse {
    std::optional<std::string> access_token;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::string> refresh_token;
    std::optional<std::string> id_token;
    std::optional<std::string> scope;
    std::optional<std::string> error;
    std::optional<std::string> error_description;
};

struct MicrosoftIdClaims {
    std::optional<std::string> email;
    std::optional<std::string> preferred_username;
    std::optional<std::string> name;
};

struct GoogleIdClaims {
    std::optional<std::string> email;
    nlohmann::json email_verified;  // any JSON value; null when missing
    std::optional<std::string> name;
};

constexpr auto json_record(json::Tag<TokenResponse>) {
    using R = TokenResponse;
    return json::record<R>("TokenResponse", json::field("access_token", &R::access_token),
                           json::field("expires_in", &R::expires_in), json::field("refresh_token", &R::refresh_token),
                           json::field("id_token", &R::id_token), json::field("scope", &R::scope),
                           json::field("error", &R::error), json::field("error_description", &R::error_description));
}

constexpr auto json_record(json::Tag<MicrosoftIdClaims>) {
    using R = MicrosoftIdClaims;
    return json::record<R>("IdClaims", json::field("email", &R::email),
                           json::field("preferred_username", &R::preferred_username), json::field("name", &R::name));
}

constexpr auto json_record(json::Tag<GoogleIdClaims>) {
    using R = GoogleIdClaims;
    return json::record<R>("IdClaims", json::field("email", &R::email),
                           json::defaulted("email_verified", &R::email_verified), json::field("name", &R::name));
}

// A body read as the record; one that cannot be read counts as every field absent.
TokenResponse read_token_response(std::string_view body);

// The decoded payload segment of a compact ID token (the text between the
// first "." and the next, trailing "=" removed, strict base64url); nothing
// when there is no "." or it does not decode.
std::optional<std::string> id_token_payload(std::string_view id_token);

// `now` plus `expires_in` seconds (3600 when absent). A lifetime too large for
// the clock gives the latest instant it can hold.
SteadyTime token_expiry(std::optional<std::uint64_t> expires_in, SteadyTime now = std::chrono::steady_clock::now());

// Access tokens are reused while they have more than a minute to live.
inline constexpr std::chrono::seconds kTokenReuseMargin{60};

struct CachedAccessToken {
    std::string access_token;
    SteadyTime expires_at;
};

// True when `cached` expires strictly later than `now` plus the margin.
bool reusable(const std::optional<CachedAccessToken>& cached, SteadyTime now = std::chrono::steady_clock::now());

// POSTs `form` as application/x-www-form-urlencoded to `url` with `http`.
// The failure is the client's description without the request URL.
std::expected<net::HttpResponse, std::string> post_token_form(const net::HttpClient& http, const std::string& url,
                                                              const text::FormPairs& form);

// "HTTP 400 Bad Request": the status and its reason phrase.
std::string http_status_text(long status);

}  // namespace kelo::signin
