#pragma once
// Command results of the mail client: attachments waiting to be sent, message
// lists and pages, the sign-in provider of an address.
// The dispatcher writes them by their records (keys in the order the front
// end expects; an absent value is null or, where a record says so, left
// out).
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

    bool operator==(const PickedAttachment&) const = default;
};

struct UnifiedMailList {
    std::vector<MailSummary> messages;
    std::vector<AccountError> errors;
    std::vector<std::string> offline;

    bool operator==(const UnifiedMailList&) const = default;
};

struct NewMailReport {
    std::vector<MailSummary> messages;
    std::vector<AccountError> errors;

    bool operator==(const NewMailReport&) const = default;
};

struct MailPage {
    std::vector<MailSummary> messages;
    std::uint32_t total = 0;
    std::uint32_t offset = 0;
    std::optional<std::string> offline;

    bool operator==(const MailPage&) const = default;
};

// The sign-in provider that serves an e-mail address.
enum class MailOAuthProvider : std::uint8_t { microsoft, google };

constexpr auto json_enum(json::Tag<MailOAuthProvider>) {
    return json::enumeration<MailOAuthProvider>("microsoft", "google");
}

constexpr auto json_record(json::Tag<PickedAttachment>) {
    using R = PickedAttachment;
    return json::record<R>("PickedAttachment", json::field("id", &R::id), json::field("filename", &R::filename),
                           json::field("size", &R::size));
}

constexpr auto json_record(json::Tag<UnifiedMailList>) {
    using R = UnifiedMailList;
    return json::record<R>("UnifiedMailList", json::field("messages", &R::messages), json::field("errors", &R::errors),
                           json::field("offline", &R::offline));
}

constexpr auto json_record(json::Tag<NewMailReport>) {
    using R = NewMailReport;
    return json::record<R>("NewMailReport", json::field("messages", &R::messages), json::field("errors", &R::errors));
}

constexpr auto json_record(json::Tag<MailPage>) {
    using R = MailPage;
    return json::record<R>("MailPage", json::field("messages", &R::messages), json::field("total", &R::total),
                           json::field("offset", &R::offset), json::field("offline", &R::offline));
}

}  // namespace kelo::model

// Compiled once, in mail_results.cpp.
KELO_JSON_EXTERN_CODEC(kelo::model::PickedAttachment);
KELO_JSON_EXTERN_CODEC(kelo::model::UnifiedMailList);
KELO_JSON_EXTERN_CODEC(kelo::model::NewMailReport);
KELO_JSON_EXTERN_CODEC(kelo::model::MailPage);
