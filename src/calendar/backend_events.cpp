/*
 * Turns backend calendar documents into KeloEvent records, decides which of them concern a user,
 * and builds the body for an event. Parsing is lenient: only a usable _id is required, and text or
 * flags of an unexpected type come out empty or false. Ids and dates may be plain strings or
 * wrapped in objects, and shared helpers unwrap them. The card ids gathered while parsing are what
 * the scope check later compares.
 */
#include "calendar/backend_events.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <fmt/format.h>

#include "calendar/time_text.h"
#include "json/lookup.h"
#include "text/unicode_space.h"

namespace kelo::calendar {

using Json = nlohmann::json;

namespace {

constexpr std::string_view kCardCollections[] = {"kanban-cards", "kanban_cards"};

bool is_card_collection(const Json* name) {
    if (!name || !name->is_string()) return false;
    const auto& text = name->get_ref<const std::string&>();
    return std::ranges::find(kCardCollections, text) != std::end(kCardCollections);
}

using kelo::json::member;

std::string text_member(const Json& v, std::string_view key) {
    const std::string* m = kelo::json::string_member(v, key);
    return m ? *m : std::string{};
}

bool bool_member(const Json& v, std::string_view key) {
    const Json* m = member(v, key);
    return m && m->is_boolean() && m->get<bool>();
}

// Milliseconds since the epoch as RFC 3339 in UTC.
std::string write_millis(std::int64_t ms) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    date::sys_time<milliseconds> t{milliseconds{ms}};
    // Floor rounds toward the past, so times before 1970 keep a non-negative fraction: -1 ms
    // becomes second -1 plus 999 ms.
    auto whole = date::floor<seconds>(t);
    if (!in_written_range(whole)) return {};
    return write_rfc3339_utc(whole, t - whole);
}

// Takes integers only; a fractional number gives nothing. Unsigned values are tested apart because
// one above the signed maximum would not keep its value when cast.
std::optional<std::int64_t> integer_millis(const Json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
}

// A signed 64-bit decimal integer: an optional sign, then digits only.
std::optional<std::int64_t> decimal_millis(std::string_view s) {
    bool negative = false;
    // The sign is taken off first because from_chars rejects a leading "+"; a second sign, as in
    // "+-5", then fails the digit test.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    // Read with the sign so that the lowest value still fits.
    std::string text = negative ? "-" + std::string(s) : std::string(s);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Keeps first-seen order and drops empty ids and repeats: a linked card "a" followed by references
// "a" and "b" gives "a", "b".
void add_card(std::vector<std::string>& cards, std::string id) {
    if (!id.empty() && std::ranges::find(cards, id) == cards.end()) cards.push_back(std::move(id));
}

}  // namespace

std::string json_object_id(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return text_member(value, "$oid");
}

// Accepts a plain string, or a $date holding a string, an integer of milliseconds or a $numberLong
// string. Strings pass through unchanged, milliseconds are written as UTC text, and anything else
// gives an empty string.
std::string json_date(const Json* value) {
    if (!value) return {};
    if (value->is_string()) return value->get<std::string>();
    const Json* date = member(*value, "$date");
    if (!date) return {};
    if (date->is_string()) return date->get<std::string>();
    std::optional<std::int64_t> ms;
    if (date->is_number()) {
        ms = integer_millis(*date);
    } else if (const Json* number_long = member(*date, "$numberLong"); number_long && number_long->is_string()) {
        ms = decimal_millis(number_long->get_ref<const std::string&>());
    }
    return ms ? write_millis(*ms) : std::string{};
}

std::optional<KeloEvent> parse_backend_event(const Json& doc) {
    const Json* id = member(doc, "_id");
    if (!id) return std::nullopt;
    KeloEvent ev;
    ev.id = json_object_id(*id);
    if (ev.id.empty()) return std::nullopt;

    const Json* event = member(doc, "event");
    // An event that is not an object counts as absent: the record is still accepted, with its
    // start and end left unset here.
    if (event && !event->is_object()) event = nullptr;

    if (is_card_collection(member(doc, "linked_collection"))) {
        if (const Json* linked = member(doc, "linked_doc_id")) add_card(ev.card_ids, json_object_id(*linked));
    }
    if (const Json* refs = member(doc, "ref_lookup_config"); refs && refs->is_array()) {
        for (const Json& ref : *refs) {
            if (!is_card_collection(member(ref, "collection_name"))) continue;
            const Json* ids = member(ref, "doc_ids");
            if (!ids || !ids->is_array()) continue;
            for (const Json& card : *ids) {
                if (card.is_string() || card.is_object()) add_card(ev.card_ids, json_object_id(card));
            }
        }
    }

    // The event's own description wins; when it is missing, not a string or empty, the document's
    // is used.
    std::string own_description = event ? text_member(*event, "description") : std::string{};
    ev.description = own_description.empty() ? text_member(doc, "description") : std::move(own_description);
    ev.name = text_member(doc, "name");
    if (event) {
        ev.start = text_member(*event, "start");
        ev.end = text_member(*event, "end");
        ev.all_day = bool_member(*event, "all_day");
    }
    if (const Json* by = member(doc, "document_created_by")) ev.created_by = json_object_id(*by);
    ev.updated = json_date(member(doc, "register_update_date"));
    // An update date that is missing or unreadable falls back to the registration date.
    if (ev.updated.empty()) ev.updated = json_date(member(doc, "register_date"));
    ev.is_trash = bool_member(doc, "is_trash");
    ev.doc = doc;
    return ev;
}

bool event_in_scope(const KeloEvent& event, std::string_view user_id, const std::vector<std::string>& card_ids) {
    // Without the empty check, an unknown user would match every event that has no recorded
    // creator.
    if (!user_id.empty() && user_id == event.created_by) return true;
    return std::ranges::any_of(
        event.card_ids, [&](const std::string& card) { return std::ranges::find(card_ids, card) != card_ids.end(); });
}

Json backend_event_body(std::string_view name, const Json& event) {
    Json body = Json::object();
    body["name"] = std::string(name);
    body["event"] = event;
    const Json* description = member(event, "description");
    // The description is copied to the top level only if it holds more than white space; the copy
    // itself stays untrimmed, and the event keeps its own.
    if (description && description->is_string() &&
        !text::trim_unicode_space(description->get_ref<const std::string&>()).empty())
        body["description"] = *description;
    return body;
}

}  // namespace kelo::calendar
