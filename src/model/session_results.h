#pragma once
// Command results of the back-end session: the status of the two identities
// (the session record itself is session/record.h's). The dispatcher writes
// it by its record, keys in the order the front end expects.
#include "json/json.h"

namespace kelo::model {

struct IdentityStatus {
    bool has_secondary = false;
    bool secondary_active = false;
    bool impersonated = false;

    bool operator==(const IdentityStatus&) const = default;
};

constexpr auto json_record(json::Tag<IdentityStatus>) {
    using R = IdentityStatus;
    return json::record<R>("IdentityStatus", json::field("has_secondary", &R::has_secondary),
                           json::field("secondary_active", &R::secondary_active),
                           json::field("impersonated", &R::impersonated));
}

}  // namespace kelo::model

// Compiled once, in session_results.cpp.
KELO_JSON_EXTERN_CODEC(kelo::model::IdentityStatus);
