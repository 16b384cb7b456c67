#pragma once
// Which back-end events a calendar sync may add to the remote calendar: the
// signed-in user's and those of the listed cards.
#include "json/json.h"

#include <string>
#include <vector>

namespace kelo::model {

struct SyncScope {
    std::string user_id;
    std::vector<std::string> card_ids;

    bool operator==(const SyncScope&) const = default;
};

constexpr auto json_record(json::Tag<SyncScope>) {
    using R = SyncScope;
    return json::record<R>("SyncScope", json::field("user_id", &R::user_id), json::field("card_ids", &R::card_ids));
}

}  // namespace kelo::model

// Compiled once, in sync_scope.cpp.
KELO_JSON_EXTERN_CODEC(kelo::model::SyncScope);
