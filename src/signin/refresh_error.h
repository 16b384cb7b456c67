#pragma once
// A failed token refresh: the text for the user and what went wrong, so that
// a caller decides what to keep, retry or say without reading the text.
#include <cstdint>
#include <string>

namespace kelo::signin {

struct RefreshError {
    enum class Kind : std::uint8_t {
        Revoked,   // the stored authorization expired or was revoked: the user signs in again
        Rejected,  // the identity provider refused the refresh for another reason
        Network,   // no answer from the token endpoint
        Other      // an answer without an access token
    };
    Kind kind = Kind::Other;
    std::string text;  // the whole message, as the user reads it
};

}  // namespace kelo::signin
