#pragma once
// Command results of the mail assistant: card proposals and drafts.
// The dispatcher writes them by their records (keys in the order the front
// end expects; an absent value is null or, where a record says so, left
// out).
#include "json/json.h"

#include <optional>
#include <string>

namespace kelo::model {

// An AI proposal for a kanban card; the key of `card_class` is "class".
struct CardSuggestion {
    std::optional<std::string> kanban_id;
    std::string title;
    std::optional<std::string> card_class;
    std::optional<std::string> task_type;
    std::string acceptance_criteria;

    bool operator==(const CardSuggestion&) const = default;
};

struct MailDraft {
    std::string body;

    bool operator==(const MailDraft&) const = default;
};

constexpr auto json_record(json::Tag<CardSuggestion>) {
    using R = CardSuggestion;
    return json::record<R>("CardSuggestion", json::field("kanban_id", &R::kanban_id), json::field("title", &R::title),
                           json::field("class", &R::card_class), json::field("task_type", &R::task_type),
                           json::field("acceptance_criteria", &R::acceptance_criteria));
}

constexpr auto json_record(json::Tag<MailDraft>) {
    using R = MailDraft;
    return json::record<R>("MailDraft", json::field("body", &R::body));
}

}  // namespace kelo::model

// Compiled once, in mail_ai_results.cpp.
KELO_JSON_EXTERN_CODEC(kelo::model::CardSuggestion);
KELO_JSON_EXTERN_CODEC(kelo::model::MailDraft);
