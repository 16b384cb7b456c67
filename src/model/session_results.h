#pragma once
// Command results of the back-end session: the identities and the session record.
// The writers turn them into the JSON value the dispatcher replies with (keys
// in the order the front end expects; an absent value is null or, where a
// record says so, left out).
#include "json/json.h"

#include <optional>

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

nlohmann::ordered_json identity_status_to_json(const IdentityStatus& s);

// The session record, written by the session's own json_record (with its
// null-or-omitted rules); null for none.
template <class Session>
nlohmann::ordered_json session_to_json(const Session& s) {
    return json::to_ordered(s);
}

template <class Session>
nlohmann::ordered_json session_option_to_json(const std::optional<Session>& s) {
    return json::to_ordered(s);
}

}  // namespace kelo::model

// Compiled once, in session_results.cpp.
KELO_JSON_EXTERN_CODEC(kelo::model::IdentityStatus);
