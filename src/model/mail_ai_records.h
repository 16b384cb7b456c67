/*
 * Defines value records in two groups: links that tie a message to a card or request, and the
 * inputs of the two mail-AI commands. Both inputs carry a MailAiSource, optional for a draft and
 * required for a card suggestion, which also brings the boards to choose from. The json_record
 * tables map each record to its keys, and nested records are handled through their own tables; the
 * sender address uses the one in mail_message.h. The prompt builders take the two request records
 * as their input.
 */
#pragma once
// The mail assistant's records: what its commands are asked (a draft, a card
// suggestion, with the message they work on and the boards to choose from)
// and the links of a message to a kanban card or request.
#include "json/json.h"
#include "model/mail_message.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelo::model {

// A message linked to a kanban card.
struct MailCardLink {
    std::string message_id;
    std::string account_id;
    std::string kanban_id;
    std::string card_id;
    std::string title;
    std::string created_at;  // RFC 3339; a blank one is filled in when stored

    bool operator==(const MailCardLink&) const = default;
};

// A message linked to a request raised on a kanban board.
struct MailRequestLink {
    std::string message_id;
    std::string account_id;
    std::string kanban_id;
    std::string kanban_name;
    std::string thread_id;
    // Plain strings here, unlike BoardOption::supervisors, which pairs a user id with a name.
    std::vector<std::string> supervisors;
    std::string title;
    std::string created_at;

    bool operator==(const MailRequestLink&) const = default;
};

// The message a mail-AI command works on.
struct MailAiSource {
    MailAddress from;
    std::string subject;
    std::string date;
    // Holds the text as received; the cut to 12,000 characters and the defusing of tags happen
    // when the prompt is built, not in this record.
    std::string text;

    bool operator==(const MailAiSource&) const = default;
};

// The order matters: the JSON names further down are matched to these values by position, so a new
// mode must be inserted at the same place in both lists.
enum class DraftMode : std::uint8_t { new_message, reply, reply_all, forward };

struct MailDraftRequest {
    DraftMode mode = DraftMode::new_message;
    std::string instruction;
    // The type does not tie this to the mode: a reply without a source can be represented, so code
    // that reads it has to test for a value first.
    std::optional<MailAiSource> source;  // empty for a new message
    std::string sender_name;
    // Goes into the prompt with the same cutting and wrapping as a received mail, because a draft
    // usually quotes one.
    std::string current_body;
    std::string locale;

    bool operator==(const MailDraftRequest&) const = default;
};

struct BoardClass {
    std::string value;
    std::string label;

    bool operator==(const BoardClass&) const = default;
};

struct BoardPerson {
    std::string user_id;
    std::string name;

    bool operator==(const BoardPerson&) const = default;
};

// The card text shows the model only the id, name, classes and task types of a board; can_launch
// and supervisors stay out of it.
struct BoardOption {
    std::string id;
    std::string name;
    std::vector<BoardClass> classes;
    std::vector<std::string> task_types;
    bool can_launch = false;
    std::vector<BoardPerson> supervisors;

    bool operator==(const BoardOption&) const = default;
};

struct CardSuggestRequest {
    MailAiSource source;
    std::vector<BoardOption> boards;
    std::string locale;
    // No value and an empty string are different states: only the first means that no board was
    // chosen, while an empty string would be compared with the board ids like any other.
    std::optional<std::string> kanban_id;  // the board the user chose, if any

    bool operator==(const CardSuggestRequest&) const = default;
};

constexpr auto json_enum(json::Tag<DraftMode>) {
    // The first name differs from its enumerator because "new" is a C++ keyword. By position,
    // new_message (0) is "new" and forward (3) is "forward".
    return json::enumeration<DraftMode>("new", "reply", "reply_all", "forward");
}

constexpr auto json_record(json::Tag<MailCardLink>) {
    using R = MailCardLink;
    return json::record<R>("MailCardLink", json::field("message_id", &R::message_id),
                           json::field("account_id", &R::account_id), json::field("kanban_id", &R::kanban_id),
                           json::field("card_id", &R::card_id), json::field("title", &R::title),
                           json::field("created_at", &R::created_at));
}

constexpr auto json_record(json::Tag<MailRequestLink>) {
    using R = MailRequestLink;
    return json::record<R>("MailRequestLink", json::field("message_id", &R::message_id),
                           json::field("account_id", &R::account_id), json::field("kanban_id", &R::kanban_id),
                           json::field("kanban_name", &R::kanban_name), json::field("thread_id", &R::thread_id),
                           json::field("supervisors", &R::supervisors), json::field("title", &R::title),
                           json::field("created_at", &R::created_at));
}

constexpr auto json_record(json::Tag<MailAiSource>) {
    using R = MailAiSource;
    return json::record<R>("MailAiSource", json::field("from", &R::from), json::field("subject", &R::subject),
                           json::field("date", &R::date), json::field("text", &R::text));
}

constexpr auto json_record(json::Tag<MailDraftRequest>) {
    using R = MailDraftRequest;
    // A draft without a source keeps its "source" key, written as null, since the field is not
    // marked to be omitted when empty.
    return json::record<R>("MailDraftRequest", json::field("mode", &R::mode),
                           json::field("instruction", &R::instruction), json::field("source", &R::source),
                           json::field("sender_name", &R::sender_name), json::field("current_body", &R::current_body),
                           json::field("locale", &R::locale));
}

constexpr auto json_record(json::Tag<BoardClass>) {
    using R = BoardClass;
    return json::record<R>("BoardClass", json::field("value", &R::value), json::field("label", &R::label));
}

constexpr auto json_record(json::Tag<BoardPerson>) {
    using R = BoardPerson;
    return json::record<R>("BoardPerson", json::field("user_id", &R::user_id), json::field("name", &R::name));
}

constexpr auto json_record(json::Tag<BoardOption>) {
    using R = BoardOption;
    // The last two fields are marked as defaulted, so a board given without them has can_launch
    // false and no supervisors; the four before them have no such fallback.
    return json::record<R>("BoardOption", json::field("id", &R::id), json::field("name", &R::name),
                           json::field("classes", &R::classes), json::field("task_types", &R::task_types),
                           json::defaulted("can_launch", &R::can_launch),
                           json::defaulted("supervisors", &R::supervisors));
}

constexpr auto json_record(json::Tag<CardSuggestRequest>) {
    using R = CardSuggestRequest;
    // Each element of "boards" is converted by the BoardOption table, which in turn uses those of
    // BoardClass and BoardPerson, so a key changed there also changes this request.
    return json::record<R>("CardSuggestRequest", json::field("source", &R::source), json::field("boards", &R::boards),
                           json::field("locale", &R::locale), json::field("kanban_id", &R::kanban_id));
}

}  // namespace kelo::model

// Compiled once, in mail_ai_records.cpp.
KELO_JSON_EXTERN_CODEC(kelo::model::MailCardLink);
// These declarations come after the tables because a codec is built from the json_record overload
// of its type.
KELO_JSON_EXTERN_CODEC(kelo::model::MailRequestLink);
KELO_JSON_EXTERN_CODEC(kelo::model::MailAiSource);
KELO_JSON_EXTERN_CODEC(kelo::model::MailDraftRequest);
KELO_JSON_EXTERN_CODEC(kelo::model::BoardClass);
KELO_JSON_EXTERN_CODEC(kelo::model::BoardPerson);
KELO_JSON_EXTERN_CODEC(kelo::model::BoardOption);
KELO_JSON_EXTERN_CODEC(kelo::model::CardSuggestRequest);
