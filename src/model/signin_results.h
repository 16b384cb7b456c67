#pragma once
// Command results of the browser sign-in: its outcome and the Google client in use.
// The dispatcher writes them by their records (keys in the order the front
// end expects; an absent value is null or, where a record says so, left
// out).
#include "json/json.h"

#include <cstdint>
#include <string>

namespace kelo::model {

struct OAuthSignInResult {
    std::string session_id;
    std::string email;
    std::string display_name;

    bool operator==(const OAuthSignInResult&) const = default;
};

// Where the Google OAuth client comes from: the user's own ("app"), built
// into the application ("build"), or none.
enum class GoogleClientSource : std::uint8_t { app, build, none };

struct GoogleClientInfo {
    GoogleClientSource source = GoogleClientSource::none;
    std::string client_id;  // empty when the source is none

    bool operator==(const GoogleClientInfo&) const = default;
};

constexpr auto json_enum(json::Tag<GoogleClientSource>) {
    return json::enumeration<GoogleClientSource>("app", "build", "none");
}

constexpr auto json_record(json::Tag<OAuthSignInResult>) {
    using R = OAuthSignInResult;
    return json::record<R>("OAuthSignInResult", json::field("session_id", &R::session_id),
                           json::field("email", &R::email), json::field("display_name", &R::display_name));
}

constexpr auto json_record(json::Tag<GoogleClientInfo>) {
    using R = GoogleClientInfo;
    return json::record<R>("GoogleClientInfo", json::field("source", &R::source),
                           json::field("client_id", &R::client_id));
}

}  // namespace kelo::model

// Compiled once, in signin_results.cpp.
KELO_JSON_EXTERN_CODEC(kelo::model::OAuthSignInResult);
KELO_JSON_EXTERN_CODEC(kelo::model::GoogleClientInfo);
