// Reading the back end's event documents and building its write bodies.
#include "calendar/backend_events.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelo::calendar {
namespace {

using json = nlohmann::json;

TEST(BackendEvents, ObjectIds) {
    const std::pair<const char*, const char*> cases[] = {
        {R"("abc")", "abc"},    {R"({"$oid": "65f0"})", "65f0"},
        {R"({"$oid": 7})", ""}, {R"({"oid": "x"})", ""},
        {"null", ""},           {"12", ""},
        {R"(["a"])", ""},       {"true", ""},
    };
    for (const auto& [value, id] : cases) EXPECT_EQ(json_object_id(json::parse(value)), id) << value;
}

TEST(BackendEvents, Dates) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"$date": 0})", "1970-01-01T00:00:00+00:00"},
        {R"({"$date": {"$numberLong": "123"}})", "1970-01-01T00:00:00.123+00:00"},
        {R"({"$date": -1})", "1969-12-31T23:59:59.999+00:00"},
        {R"({"$date": 1767225600000})", "2026-01-01T00:00:00+00:00"},
        {R"({"$date": {"$numberLong": "+5"}})", "1970-01-01T00:00:00.005+00:00"},
        {R"({"$date": {"$numberLong": "-1000"}})", "1969-12-31T23:59:59+00:00"},
        {R"({"$date": 253402300799999})", "9999-12-31T23:59:59.999+00:00"},
        {R"({"$date": -62167219200000})", "0000-01-01T00:00:00+00:00"},
        {R"({"$date": "not a date"})", "not a date"},
        {R"("2024-05-01T10:00:00Z")", "2024-05-01T10:00:00Z"},
        // Unusable forms give an empty text.
        {R"({"$date": 1.5})", ""},
        {R"({"$date": 1e3})", ""},
        {R"({"$date": 1000.0})", ""},
        {R"({"$date": 9223372036854775808})", ""},
        {R"({"$date": 253402300800000})", ""},
        {R"({"$date": -62167219200001})", ""},
        {R"({"$date": {"$numberLong": "1e3"}})", ""},
        {R"({"$date": {"$numberLong": " 12"}})", ""},
        {R"({"$date": {"$numberLong": "1.0"}})", ""},
        {R"({"$date": {"$numberLong": ""}})", ""},
        {R"({"$date": {"$numberLong": "-"}})", ""},
        {R"({"$date": {"$numberLong": "9223372036854775808"}})", ""},
        {R"({"$date": {"$numberLong": 12}})", ""},
        {R"({"$date": true})", ""},
        {R"({"$date": null})", ""},
        {R"({"date": 0})", ""},
        {"0", ""},
        {"null", ""},
        {"[0]", ""},
    };
    for (const auto& [value, text] : cases) {
        json v = json::parse(value);
        EXPECT_EQ(json_date(&v), text) << value;
    }
    EXPECT_EQ(json_date(nullptr), "");
}

TEST(BackendEvents, Documents) {
    struct Case {
        const char* name;
        const char* doc;
        std::optional<KeloEvent> event;  // without `doc`, which is the document itself
    };
    const Case cases[] = {
        {"every member",
         R"({"_id": {"$oid": "e1"}, "name": "Reunião", "description": "da raiz",
             "event": {"start": "2026-01-05T10:00:00Z", "end": "2026-01-05T11:00:00Z", "all_day": true,
                       "description": "do evento", "color": "red"},
             "document_created_by": {"$oid": "u1"}, "register_update_date": {"$date": 0},
             "register_date": "ignored", "is_trash": true})",
         KeloEvent{.id = "e1",
                   .name = "Reunião",
                   .description = "do evento",
                   .start = "2026-01-05T10:00:00Z",
                   .end = "2026-01-05T11:00:00Z",
                   .all_day = true,
                   .created_by = "u1",
                   .updated = "1970-01-01T00:00:00+00:00",
                   .is_trash = true}},
        {"string id, nothing else", R"({"_id": "e2"})", KeloEvent{.id = "e2"}},
        {"no id", R"({"name": "x"})", std::nullopt},
        {"empty id", R"({"_id": ""})", std::nullopt},
        {"$oid not a string", R"({"_id": {"$oid": 5}})", std::nullopt},
        {"numeric id", R"({"_id": 5})", std::nullopt},
        {"not an object", R"(["_id", "e3"])", std::nullopt},
        {"mistyped members",
         R"({"_id": "e4", "name": 3, "description": false, "event": "x", "is_trash": "true",
             "document_created_by": 9, "register_update_date": 5})",
         KeloEvent{.id = "e4"}},
        {"event null", R"({"_id": "e5", "event": null, "description": ""})", KeloEvent{.id = "e5"}},
        {"event members mistyped",
         R"({"_id": "e6", "event": {"start": 1, "end": null, "all_day": "true", "description": 2},
             "description": "raiz"})",
         KeloEvent{.id = "e6", .description = "raiz"}},
        {"empty event description falls back", R"({"_id": "e7", "event": {"description": ""}, "description": "raiz"})",
         KeloEvent{.id = "e7", .description = "raiz"}},
        {"blank event description kept", R"({"_id": "e8", "event": {"description": "  "}, "description": "raiz"})",
         KeloEvent{.id = "e8", .description = "  "}},
        {"unusable update date falls back",
         R"({"_id": "e9", "register_update_date": {"$date": 1.5}, "register_date": {"$date": 1000}})",
         KeloEvent{.id = "e9", .updated = "1970-01-01T00:00:01+00:00"}},
        {"both dates unusable", R"({"_id": "e10", "register_update_date": {"$date": true}, "register_date": 1000})",
         KeloEvent{.id = "e10"}},
        {"card links by both rules, without repeats",
         R"({"_id": "e11", "linked_collection": "kanban-cards", "linked_doc_id": "A",
             "ref_lookup_config": [
               {"collection_name": "kanban-cards", "doc_ids": ["B", {"$oid": "A"}, 7, "", {"$oid": 3}, "B"]},
               "not an object",
               {"collection_name": "kanban_cards", "doc_ids": [{"$oid": "C"}]},
               {"collection_name": "Kanban-cards", "doc_ids": ["D"]},
               {"collection_name": "kanban_cards", "doc_ids": "E"},
               {"collection_name": "kanban_cards"}]})",
         KeloEvent{.id = "e11", .card_ids = {"A", "B", "C"}}},
        {"linked card of the other spelling", R"({"_id": "e12", "linked_collection": "kanban_cards",
             "linked_doc_id": {"$oid": "A"}})",
         KeloEvent{.id = "e12", .card_ids = {"A"}}},
        {"collection names that differ", R"({"_id": "e13", "linked_collection": "Kanban-Cards", "linked_doc_id": "A",
             "ref_lookup_config": [{"collection_name": "kanban cards", "doc_ids": ["B"]}]})",
         KeloEvent{.id = "e13"}},
        {"linked id unusable", R"({"_id": "e14", "linked_collection": "kanban-cards", "linked_doc_id": 4,
             "ref_lookup_config": {"collection_name": "kanban-cards", "doc_ids": ["B"]}})",
         KeloEvent{.id = "e14"}},
    };
    for (const auto& c : cases) {
        json doc = json::parse(c.doc);
        auto got = parse_backend_event(doc);
        auto want = c.event;
        if (want) want->doc = doc;
        EXPECT_EQ(got, want) << c.name;
    }
}

TEST(BackendEvents, Scope) {
    struct Case {
        const char* name;
        std::string created_by;
        std::vector<std::string> event_cards;
        std::string user;
        std::vector<std::string> cards;
        bool in;
    };
    const Case cases[] = {
        {"creator", "u1", {}, "u1", {}, true},
        {"another creator", "u2", {}, "u1", {}, false},
        {"no user never matches an empty creator", "", {}, "", {}, false},
        {"shared card", "u2", {"c1", "c2"}, "u1", {"c9", "c2"}, true},
        {"shared card without a user", "", {"c1"}, "", {"c1"}, true},
        {"no shared card", "u2", {"c1"}, "u1", {"C1"}, false},
        {"no cards asked for", "u2", {"c1"}, "u1", {}, false},
    };
    for (const auto& c : cases) {
        KeloEvent ev{.id = "e", .card_ids = c.event_cards, .created_by = c.created_by};
        EXPECT_EQ(event_in_scope(ev, c.user, c.cards), c.in) << c.name;
    }
}

TEST(BackendEvents, WriteBodies) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"start": "s", "description": "  texto "})",
         R"({"name": "N", "event": {"start": "s", "description": "  texto "}, "description": "  texto "})"},
        {R"({"description": "\u00a0 \u3000\t"})", R"({"name": "N", "event": {"description": "\u00a0 \u3000\t"}})"},
        {R"({"description": 4})", R"({"name": "N", "event": {"description": 4}})"},
        {R"({})", R"({"name": "N", "event": {}})"},
        {"null", R"({"name": "N", "event": null})"},
    };
    for (const auto& [event, body] : cases)
        EXPECT_EQ(backend_event_body("N", json::parse(event)), json::parse(body)) << event;
    EXPECT_EQ(backend_event_body("", json::object()), json::parse(R"({"name": "", "event": {}})"));
}

}  // namespace
}  // namespace kelo::calendar
