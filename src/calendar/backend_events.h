#pragma once
// The back end's event documents and write bodies. A document is a JSON
// object whose ids and dates may be written in MongoDB's extended forms
// ({"$oid": ...}, {"$date": ...}, {"$numberLong": ...}) and whose calendar
// data sits in a nested "event" object. Every reader here is total: a member
// that is missing or of another JSON type gives its default (empty text,
// false, no entry); only a document without a usable id is refused.
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <nlohmann/json.hpp>

#include "calendar/kelo_event.h"

namespace kelo::calendar {

// The id a value holds: a string as it is, or an object's "$oid" string;
// empty for anything else.
std::string json_object_id(const nlohmann::json& value);

// The date a value holds as text (nullptr: no value). A string is returned
// unchanged, unchecked. An object's "$date" member may be a string (returned
// unchanged), an integer number of milliseconds since 1970-01-01T00:00:00Z or
// an object whose "$numberLong" is such an integer written as a plain decimal
// text; milliseconds are written as RFC 3339 in UTC with the offset "+00:00"
// and three fraction digits only when they are not zero. Anything else, a
// number with a fraction or an exponent, and an instant outside the years 0
// to 9999 give an empty text.
std::string json_date(const nlohmann::json* value);

// The event a document describes; none when its "_id" gives no id. Card links
// come from "linked_collection"/"linked_doc_id" first, then from the
// "ref_lookup_config" entries of the card collection ("kanban-cards" or
// "kanban_cards", exactly), in order and without repeats.
std::optional<KeloEvent> parse_backend_event(const nlohmann::json& doc);

// Whether an event belongs to a sync: created by the user (a non-empty
// `user_id`), or linked to one of `card_ids`.
bool event_in_scope(const KeloEvent& event, std::string_view user_id, const std::vector<std::string>& card_ids);

// The body of a create or an update: {"name", "event"} and, when the event's
// "description" is a string that is not blank, that description (untrimmed)
// as a top-level "description" too.
nlohmann::json backend_event_body(std::string_view name, const nlohmann::json& event);

}  // namespace kelo::calendar
