/*
 * Defines plain value types for command results and describes the JSON form of each one. A command
 * fills a struct and passes it to its writer, which puts out the fields listed in the struct's
 * json_record, with enums named through json_enum. A member, its json::field entry and the codec
 * lines therefore have to be kept in step: a member without an entry never reaches the front end.
 * An absent optional shows as null unless its field is marked omitted_when_empty, which drops the
 * key. ModelPair stands apart, as its writer builds an array by hand.
 */
#pragma once
// Records that exist to answer commands, and the writers that turn command
// results into the JSON value the dispatcher replies with (keys in the order
// the front end expects; an absent value is null or, where a record says so,
// left out).
#include "json/json.h"
#include "model/mail_account.h"
#include "model/mail_message.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelo::model {

// A file waiting to be attached to an outgoing message.
struct PickedAttachment {
    std::string id;
    std::string filename;
    std::uint64_t size = 0;

    // The defaulted comparison covers every member, so a member added later takes part without a
    // change here. The same holds for the other records below.
    bool operator==(const PickedAttachment&) const = default;
};

// One event of a calendar for the calendar view.
struct CalendarEventItem {
    // One list can mix events of several calendars, so each item carries its calendar's id next to
    // its own.
    std::string calendar_id;
    std::string id;
    std::string title;
    // Start and end stay text and go out unparsed; all_day travels beside them and doesn't change
    // their form here.
    std::string start;
    std::string end;
    bool all_day = false;
    std::string location;
    std::string html_link;

    bool operator==(const CalendarEventItem&) const = default;
};

// One stored chat conversation in a list; `name` and `chat_session_id` are
// left out when absent.
struct ConversationSummary {
    std::string id;
    std::optional<std::string> name;
    std::string domain_context;
    std::int64_t updated_at = 0;
    bool is_archived = false;
    bool is_trash = false;
    std::uint64_t message_count = 0;
    std::optional<std::string> chat_session_id;

    bool operator==(const ConversationSummary&) const = default;
};

// The outcome of one back-end request made for the front end.
struct ApiExplorerResponse {
    // Stays 0 until a response fills it in, and 0 is no valid HTTP status, so a default record
    // can't be mistaken for an answer.
    std::uint16_t status = 0;
    // Stored and not computed from status, so whoever fills the record sets both.
    bool ok = false;
    // Kept as one text whatever its content type. A JSON body therefore reaches the front end as a
    // string to be parsed again: {"a":1} is written as "{\"a\":1}".
    std::string body;
    std::string content_type;
    std::uint64_t duration_ms = 0;
    // An absent warning is written as null and a present 0 as 0, so the two can be told apart.
    std::optional<std::uint32_t> storage_warning;  // the x-storage-warning header

    bool operator==(const ApiExplorerResponse&) const = default;
};

// json_enum below names these by position, so adding or moving an enumerator means the same change
// there. The fourth one, bad_credentials, takes the fourth string.
enum class ProviderCheckKind : std::uint8_t {
    ok,
    misconfigured,
    not_running,
    bad_credentials,
    not_installed,
    exec_failed
};

// How the user can fix a provider. Keys docsUrl and docsLabel are camel case.
struct ProviderHint {
    std::string shell;
    // Written as null when the hint has no command; the key stays.
    std::optional<std::string> command;
    std::string docs_url;
    std::string docs_label;  // a key of the front end's texts
    std::string note;        // a key of the front end's texts

    bool operator==(const ProviderHint&) const = default;
};

// The outcome of checking one provider. A default record has ok false but kind ok, so the code
// that fills it must set both fields.
struct ProviderCheckResult {
    bool ok = false;
    ProviderCheckKind kind = ProviderCheckKind::ok;
    std::string message;
    // Written as a nested object through ProviderHint's own json_record, or as null.
    std::optional<ProviderHint> hint;

    bool operator==(const ProviderCheckResult&) const = default;
};

// Three flags, all false by default. The type doesn't tie secondary_active to has_secondary, so
// keeping them consistent is up to the code that fills them.
struct IdentityStatus {
    bool has_secondary = false;
    bool secondary_active = false;
    bool impersonated = false;

    bool operator==(const IdentityStatus&) const = default;
};

// All three members are plain strings, so a missing value goes out as "" and never as null.
struct OAuthSignInResult {
    std::string session_id;
    std::string email;
    std::string display_name;

    bool operator==(const OAuthSignInResult&) const = default;
};

// Messages and errors sit side by side, so a failure in one account can be reported without
// dropping the mail gathered from the others.
struct UnifiedMailList {
    std::vector<MailSummary> messages;
    std::vector<AccountError> errors;
    std::vector<std::string> offline;

    bool operator==(const UnifiedMailList&) const = default;
};

// The same pair of lists as UnifiedMailList, but with no offline list.
struct NewMailReport {
    std::vector<MailSummary> messages;
    std::vector<AccountError> errors;

    bool operator==(const NewMailReport&) const = default;
};

// One page of a longer list. Total is stored separately because messages holds just this page, so
// its size doesn't tell the length of the whole list.
struct MailPage {
    std::vector<MailSummary> messages;
    std::uint32_t total = 0;
    std::uint32_t offset = 0;
    // At most one text here, where UnifiedMailList has a list under the same name.
    std::optional<std::string> offline;

    bool operator==(const MailPage&) const = default;
};

// An AI proposal for a kanban card; the key of `card_class` is "class".
struct CardSuggestion {
    // An absent id is written as null, as are an absent class and task type; title and acceptance
    // criteria are always strings.
    std::optional<std::string> kanban_id;
    std::string title;
    // "class" is a C++ keyword, so the member needs a name that differs from its key.
    std::optional<std::string> card_class;
    std::optional<std::string> task_type;
    std::string acceptance_criteria;

    bool operator==(const CardSuggestion&) const = default;
};

// Where the Google OAuth client comes from: the user's own ("app"), built
// into the application ("build"), or none.
enum class GoogleClientSource : std::uint8_t { app, build, none };

struct GoogleClientInfo {
    // The default agrees with the empty client_id, so a fresh record already says that there is no
    // client.
    GoogleClientSource source = GoogleClientSource::none;
    std::string client_id;  // empty when the source is none

    bool operator==(const GoogleClientInfo&) const = default;
};

// Wraps a single text, so the reply is an object with the key body and not a bare string.
struct MailDraft {
    std::string body;

    bool operator==(const MailDraft&) const = default;
};

// Counts and errors are independent, so a partly failed run can be reported in full: pushed 3
// together with one entry in errors.
struct CalSyncReport {
    std::uint32_t pushed = 0;
    std::uint32_t pulled = 0;
    std::uint32_t deleted = 0;
    std::uint32_t conflicts = 0;
    std::vector<std::string> errors;
    std::vector<std::string> synced_event_ids;

    bool operator==(const CalSyncReport&) const = default;
};

// One element of CalGoogleStatus::calendars; it has no writer of its own.
struct CalendarChoice {
    std::string id;
    std::string name;
    std::string color;
    bool dedicated = false;
    bool shown = false;
    bool writable = false;

    bool operator==(const CalendarChoice&) const = default;
};

// A default record stands for the unconnected state: flags false, texts empty and no calendars.
struct CalGoogleStatus {
    bool available = false;
    bool connected = false;
    std::string email;
    std::vector<CalendarChoice> calendars;
    // A plain string, so with no value it goes out as "" and not as null; last_error does the
    // same.
    std::string last_sync;
    std::string last_error;
    bool via_mail = false;

    bool operator==(const CalGoogleStatus&) const = default;
};

// Token counts of 32 bits each, so a value above 4,294,967,295 would wrap when stored.
struct ChatUsage {
    std::uint32_t input_tokens = 0;
    std::uint32_t output_tokens = 0;

    bool operator==(const ChatUsage&) const = default;
};

// The outcome of one chat turn; `usage` is left out when absent.
struct ChatReply {
    std::string text;
    std::uint64_t tool_calls_count = 0;
    // Absent usage and zero usage differ in the reply: the first leaves the key out, the second
    // writes an object with two zeros.
    std::optional<ChatUsage> usage;

    bool operator==(const ChatReply&) const = default;
};

// The sign-in provider that serves an e-mail address.
enum class MailOAuthProvider : std::uint8_t { microsoft, google };

// One model offered for a provider, written as the pair [id, label].
struct ModelPair {
    // Position and not a key tells the two texts apart in the reply, so the order id, label is
    // part of the format.
    std::string id;
    std::string label;

    bool operator==(const ModelPair&) const = default;
};

// The Tag argument carries only a type, so the overload is chosen at compile time without an
// object. The type's namespace takes part in argument-dependent lookup, which lets the JSON code
// find overloads declared here in kelo::model.
constexpr auto json_enum(json::Tag<ProviderCheckKind>) {
    return json::enumeration<ProviderCheckKind>("ok", "misconfigured", "not_running", "bad_credentials",
                                                "not_installed", "exec_failed");
}

// Strings follow the enumerator order app, build, none; swapping two of them would compile and
// silently report the wrong source.
constexpr auto json_enum(json::Tag<GoogleClientSource>) {
    return json::enumeration<GoogleClientSource>("app", "build", "none");
}

// Position again links name and value: microsoft is first in both lists.
constexpr auto json_enum(json::Tag<MailOAuthProvider>) {
    return json::enumeration<MailOAuthProvider>("microsoft", "google");
}

// The first string names the record and is no key. The fields after it give the keys in output
// order, here id, filename, size.
constexpr auto json_record(json::Tag<PickedAttachment>) {
    using R = PickedAttachment;
    return json::record<R>("PickedAttachment", json::field("id", &R::id), json::field("filename", &R::filename),
                           json::field("size", &R::size));
}

constexpr auto json_record(json::Tag<CalendarEventItem>) {
    using R = CalendarEventItem;
    // The keys equal the member names, and calendar_id comes ahead of the event's own id.
    return json::record<R>("CalendarEventItem", json::field("calendar_id", &R::calendar_id), json::field("id", &R::id),
                           json::field("title", &R::title), json::field("start", &R::start),
                           json::field("end", &R::end), json::field("all_day", &R::all_day),
                           json::field("location", &R::location), json::field("html_link", &R::html_link));
}

constexpr auto json_record(json::Tag<ConversationSummary>) {
    using R = ConversationSummary;
    // Eight keys when both optionals are set and six when neither is, so a reader has to test for
    // the keys name and chat_session_id and not for null.
    return json::record<R>("ConversationSummary", json::field("id", &R::id),
                           json::field("name", &R::name).omitted_when_empty(),
                           json::field("domain_context", &R::domain_context), json::field("updated_at", &R::updated_at),
                           json::field("is_archived", &R::is_archived), json::field("is_trash", &R::is_trash),
                           json::field("message_count", &R::message_count),
                           json::field("chat_session_id", &R::chat_session_id).omitted_when_empty());
}

constexpr auto json_record(json::Tag<ApiExplorerResponse>) {
    using R = ApiExplorerResponse;
    // No field is marked omitted_when_empty, so all six keys are present in each reply, with
    // storage_warning null when there was no such header.
    return json::record<R>("ApiExplorerResponse", json::field("status", &R::status), json::field("ok", &R::ok),
                           json::field("body", &R::body), json::field("content_type", &R::content_type),
                           json::field("duration_ms", &R::duration_ms),
                           json::field("storage_warning", &R::storage_warning));
}

// The key is the string given here and not the member's name, so renaming docs_url in C++ leaves
// the front end untouched, while changing "docsUrl" breaks it.
constexpr auto json_record(json::Tag<ProviderHint>) {
    using R = ProviderHint;
    return json::record<R>("ProviderHint", json::field("shell", &R::shell), json::field("command", &R::command),
                           json::field("docsUrl", &R::docs_url), json::field("docsLabel", &R::docs_label),
                           json::field("note", &R::note));
}

constexpr auto json_record(json::Tag<ProviderCheckResult>) {
    using R = ProviderCheckResult;
    // A failed check without a hint comes out as ok false, kind "not_running", a message and hint
    // null.
    return json::record<R>("ProviderCheckResult", json::field("ok", &R::ok), json::field("kind", &R::kind),
                           json::field("message", &R::message), json::field("hint", &R::hint));
}

constexpr auto json_record(json::Tag<IdentityStatus>) {
    using R = IdentityStatus;
    return json::record<R>("IdentityStatus", json::field("has_secondary", &R::has_secondary),
                           json::field("secondary_active", &R::secondary_active),
                           json::field("impersonated", &R::impersonated));
}

// Key order is session_id, email, display_name, as in the struct.
constexpr auto json_record(json::Tag<OAuthSignInResult>) {
    using R = OAuthSignInResult;
    return json::record<R>("OAuthSignInResult", json::field("session_id", &R::session_id),
                           json::field("email", &R::email), json::field("display_name", &R::display_name));
}

constexpr auto json_record(json::Tag<UnifiedMailList>) {
    using R = UnifiedMailList;
    // The elements of messages and errors are written by the JSON descriptions of MailSummary and
    // AccountError, so a change to those types changes this reply too.
    return json::record<R>("UnifiedMailList", json::field("messages", &R::messages), json::field("errors", &R::errors),
                           json::field("offline", &R::offline));
}

constexpr auto json_record(json::Tag<NewMailReport>) {
    using R = NewMailReport;
    return json::record<R>("NewMailReport", json::field("messages", &R::messages), json::field("errors", &R::errors));
}

constexpr auto json_record(json::Tag<MailPage>) {
    using R = MailPage;
    // Here offline is a string or null, while UnifiedMailList writes an array under that key; a
    // reader can't treat both alike.
    return json::record<R>("MailPage", json::field("messages", &R::messages), json::field("total", &R::total),
                           json::field("offset", &R::offset), json::field("offline", &R::offline));
}

constexpr auto json_record(json::Tag<CardSuggestion>) {
    using R = CardSuggestion;
    // All five keys are always written, with null for an absent optional. Only "class" differs
    // from its member name.
    return json::record<R>("CardSuggestion", json::field("kanban_id", &R::kanban_id), json::field("title", &R::title),
                           json::field("class", &R::card_class), json::field("task_type", &R::task_type),
                           json::field("acceptance_criteria", &R::acceptance_criteria));
}

constexpr auto json_record(json::Tag<GoogleClientInfo>) {
    using R = GoogleClientInfo;
    // A default record is written as source "none" with client_id "".
    return json::record<R>("GoogleClientInfo", json::field("source", &R::source),
                           json::field("client_id", &R::client_id));
}

constexpr auto json_record(json::Tag<MailDraft>) {
    using R = MailDraft;
    return json::record<R>("MailDraft", json::field("body", &R::body));
}

constexpr auto json_record(json::Tag<CalSyncReport>) {
    using R = CalSyncReport;
    // The four counts come first, then the two lists, which are written as arrays even when they
    // are empty.
    return json::record<R>("CalSyncReport", json::field("pushed", &R::pushed), json::field("pulled", &R::pulled),
                           json::field("deleted", &R::deleted), json::field("conflicts", &R::conflicts),
                           json::field("errors", &R::errors), json::field("synced_event_ids", &R::synced_event_ids));
}

constexpr auto json_record(json::Tag<CalendarChoice>) {
    using R = CalendarChoice;
    return json::record<R>("CalendarChoice", json::field("id", &R::id), json::field("name", &R::name),
                           json::field("color", &R::color), json::field("dedicated", &R::dedicated),
                           json::field("shown", &R::shown), json::field("writable", &R::writable));
}

constexpr auto json_record(json::Tag<CalGoogleStatus>) {
    using R = CalGoogleStatus;
    // Each calendar is written through CalendarChoice's own json_record, so this entry only places
    // the array between email and last_sync.
    return json::record<R>("CalGoogleStatus", json::field("available", &R::available),
                           json::field("connected", &R::connected), json::field("email", &R::email),
                           json::field("calendars", &R::calendars), json::field("last_sync", &R::last_sync),
                           json::field("last_error", &R::last_error), json::field("via_mail", &R::via_mail));
}

// Used for the usage member of ChatReply; no writer takes a ChatUsage directly.
constexpr auto json_record(json::Tag<ChatUsage>) {
    using R = ChatUsage;
    return json::record<R>("ChatUsage", json::field("input_tokens", &R::input_tokens),
                           json::field("output_tokens", &R::output_tokens));
}

constexpr auto json_record(json::Tag<ChatReply>) {
    using R = ChatReply;
    // A turn without usage gives just two keys, for instance text "Hi" and tool_calls_count 0.
    return json::record<R>("ChatReply", json::field("text", &R::text),
                           json::field("tool_calls_count", &R::tool_calls_count),
                           json::field("usage", &R::usage).omitted_when_empty());
}

// ---- Result writers, one per command result.

nlohmann::ordered_json write_picked_attachment(const std::vector<PickedAttachment>& list);
// The list writers take the whole vector and keep its order; sorting and filtering are up to the
// caller.
nlohmann::ordered_json write_calendar_event_item(const std::vector<CalendarEventItem>& list);
nlohmann::ordered_json write_conversation_summary(const std::vector<ConversationSummary>& list);
// [[id, label], ...]
nlohmann::ordered_json write_model_pairs(const std::vector<ModelPair>& list);
// The bare string "microsoft" / "google", or null.
nlohmann::ordered_json mail_oauth_provider_to_json(const std::optional<MailOAuthProvider>& provider);
// The text as a JSON string, or null for none. A present but empty text stays "", so it isn't
// confused with none.
nlohmann::ordered_json optional_text_to_json(const std::optional<std::string>& text);
nlohmann::ordered_json api_explorer_response_to_json(const ApiExplorerResponse& r);
// Serves good and failed checks alike, since a failure is data in the record and not an exception
// here.
nlohmann::ordered_json provider_check_to_json(const ProviderCheckResult& r);
nlohmann::ordered_json identity_status_to_json(const IdentityStatus& s);
nlohmann::ordered_json mail_account_to_json(const MailAccount& a);
nlohmann::ordered_json mail_message_to_json(const MailMessage& m);
nlohmann::ordered_json oauth_sign_in_result_to_json(const OAuthSignInResult& r);
nlohmann::ordered_json unified_mail_list_to_json(const UnifiedMailList& l);
nlohmann::ordered_json card_suggestion_to_json(const CardSuggestion& s);
nlohmann::ordered_json google_client_info_to_json(const GoogleClientInfo& i);
nlohmann::ordered_json new_mail_report_to_json(const NewMailReport& r);
nlohmann::ordered_json mail_page_to_json(const MailPage& p);
nlohmann::ordered_json mail_draft_to_json(const MailDraft& d);
nlohmann::ordered_json cal_sync_report_to_json(const CalSyncReport& r);
nlohmann::ordered_json cal_google_status_to_json(const CalGoogleStatus& s);
nlohmann::ordered_json chat_reply_to_json(const ChatReply& r);

// A value the back end sent, returned unread: every object comes out with
// its keys in ascending byte order (a key the back end sent twice was
// already reduced to its last value by the parse).
nlohmann::ordered_json value_to_json_text(const nlohmann::json& v);

// Records written by the subsystem that owns them: once that subsystem
// declares json_record for SessionInfo / Conversation (with its own
// null-or-omitted rules), these give the command results, null for none.
template <class Session>
nlohmann::ordered_json session_to_json(const Session& s) {
    // Looked up when the template is instantiated, so this header needs no include of the session
    // type, but the caller must have its JSON description in view.
    return json::to_ordered(s);
}
// Session is deduced from the optional, so a caller has to pass a std::optional<Session>;
// std::nullopt or a bare session doesn't fit this parameter.
template <class Session>
nlohmann::ordered_json session_option_to_json(const std::optional<Session>& s) {
    return json::to_ordered(s);
}
// Takes only the optional form, with the same limit on deduction as session_option_to_json.
template <class Conversation>
nlohmann::ordered_json conversation_to_json(const std::optional<Conversation>& c) {
    return json::to_ordered(c);
}

}  // namespace kelo::model

// Compiled once, in results.cpp.
KELO_JSON_EXTERN_CODEC(kelo::model::PickedAttachment);
// These lines stand outside the namespace and so name each type in full. Files that include this
// header rely on the codecs compiled in results.cpp.
KELO_JSON_EXTERN_CODEC(kelo::model::CalendarEventItem);
KELO_JSON_EXTERN_CODEC(kelo::model::ConversationSummary);
KELO_JSON_EXTERN_CODEC(kelo::model::ApiExplorerResponse);
KELO_JSON_EXTERN_CODEC(kelo::model::ProviderHint);
KELO_JSON_EXTERN_CODEC(kelo::model::ProviderCheckResult);
KELO_JSON_EXTERN_CODEC(kelo::model::IdentityStatus);
KELO_JSON_EXTERN_CODEC(kelo::model::OAuthSignInResult);
KELO_JSON_EXTERN_CODEC(kelo::model::UnifiedMailList);
KELO_JSON_EXTERN_CODEC(kelo::model::NewMailReport);
KELO_JSON_EXTERN_CODEC(kelo::model::MailPage);
KELO_JSON_EXTERN_CODEC(kelo::model::CardSuggestion);
KELO_JSON_EXTERN_CODEC(kelo::model::GoogleClientInfo);
KELO_JSON_EXTERN_CODEC(kelo::model::MailDraft);
KELO_JSON_EXTERN_CODEC(kelo::model::CalSyncReport);
// Nested records are listed too, although they have no writer of their own; ChatUsage is another.
KELO_JSON_EXTERN_CODEC(kelo::model::CalendarChoice);
KELO_JSON_EXTERN_CODEC(kelo::model::CalGoogleStatus);
KELO_JSON_EXTERN_CODEC(kelo::model::ChatUsage);
KELO_JSON_EXTERN_CODEC(kelo::model::ChatReply);
