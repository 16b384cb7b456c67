#pragma once
// Folder and message records that the mail client passes between the mail
// cache, the mail commands and the front end. The cache keeps exactly the
// JSON of the command results: json::to_text writes both.
#include "json/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::model {

enum class MailFolderRole : std::uint8_t { inbox, sent, drafts, trash, junk, archive, other };

struct MailFolder {
    std::string path;  // full path on the server, decoded
    std::string name;
    MailFolderRole role = MailFolderRole::other;
    bool selectable = true;
    std::uint32_t unread = 0;

    bool operator==(const MailFolder&) const = default;
};

struct MailAddress {
    std::string name;  // empty when the address has no display name
    std::string email;

    bool operator==(const MailAddress&) const = default;
};

struct MailSummary {
    std::string account_id;
    std::string folder;
    std::uint32_t uidvalidity = 0;
    std::uint32_t uid = 0;
    MailAddress from;
    std::string subject;
    std::string date;  // RFC 3339 to the second, or empty
    bool seen = false;
    bool flagged = false;
    bool answered = false;
    bool has_attachments = false;
    std::string message_id;

    bool operator==(const MailSummary&) const = default;
};

struct MailAttachment {
    std::uint32_t index = 0;
    std::string filename;
    std::string mime;
    std::uint64_t size = 0;

    bool operator==(const MailAttachment&) const = default;
};

struct MailMessage {
    MailSummary summary;
    std::vector<MailAddress> to;
    std::vector<MailAddress> cc;
    std::vector<MailAddress> reply_to;
    std::string message_id;
    std::vector<std::string> references;
    std::string text;
    std::optional<std::string> html;  // sanitised
    bool remote_images_blocked = false;
    std::vector<MailAttachment> attachments;
    std::optional<std::string> offline;  // set when answered from the cache

    bool operator==(const MailMessage&) const = default;
};

struct OutgoingMail {
    std::string account_id;
    std::vector<MailAddress> to;
    std::vector<MailAddress> cc;
    std::vector<MailAddress> bcc;
    std::string subject;
    std::string body;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    std::vector<std::string> attachments;  // ids of attachments picked beforehand

    bool operator==(const OutgoingMail&) const = default;
};

// One account's failure in a result that covers several accounts.
struct AccountError {
    std::string account_id;
    std::string message;

    bool operator==(const AccountError&) const = default;
};

constexpr auto json_enum(json::Tag<MailFolderRole>) {
    return json::enumeration<MailFolderRole>("inbox", "sent", "drafts", "trash", "junk", "archive", "other");
}

constexpr auto json_record(json::Tag<MailFolder>) {
    using R = MailFolder;
    return json::record<R>("MailFolder", json::field("path", &R::path), json::field("name", &R::name),
                           json::field("role", &R::role), json::field("selectable", &R::selectable),
                           json::field("unread", &R::unread));
}

constexpr auto json_record(json::Tag<MailAddress>) {
    using R = MailAddress;
    return json::record<R>("MailAddress", json::field("name", &R::name), json::field("email", &R::email));
}

constexpr auto json_record(json::Tag<MailSummary>) {
    using R = MailSummary;
    return json::record<R>(
        "MailSummary", json::field("account_id", &R::account_id), json::field("folder", &R::folder),
        json::field("uidvalidity", &R::uidvalidity), json::field("uid", &R::uid), json::field("from", &R::from),
        json::field("subject", &R::subject), json::field("date", &R::date), json::field("seen", &R::seen),
        json::field("flagged", &R::flagged), json::field("answered", &R::answered),
        json::field("has_attachments", &R::has_attachments), json::defaulted("message_id", &R::message_id));
}

constexpr auto json_record(json::Tag<MailAttachment>) {
    using R = MailAttachment;
    return json::record<R>("MailAttachment", json::field("index", &R::index), json::field("filename", &R::filename),
                           json::field("mime", &R::mime), json::field("size", &R::size));
}

constexpr auto json_record(json::Tag<MailMessage>) {
    using R = MailMessage;
    return json::record<R>("MailMessage", json::field("summary", &R::summary), json::field("to", &R::to),
                           json::field("cc", &R::cc), json::field("reply_to", &R::reply_to),
                           json::field("message_id", &R::message_id), json::field("references", &R::references),
                           json::field("text", &R::text), json::field("html", &R::html),
                           json::field("remote_images_blocked", &R::remote_images_blocked),
                           json::field("attachments", &R::attachments), json::defaulted("offline", &R::offline));
}

constexpr auto json_record(json::Tag<OutgoingMail>) {
    using R = OutgoingMail;
    return json::record<R>("OutgoingMail", json::field("account_id", &R::account_id), json::field("to", &R::to),
                           json::field("cc", &R::cc), json::field("bcc", &R::bcc), json::field("subject", &R::subject),
                           json::field("body", &R::body), json::field("in_reply_to", &R::in_reply_to),
                           json::field("references", &R::references), json::defaulted("attachments", &R::attachments));
}

constexpr auto json_record(json::Tag<AccountError>) {
    using R = AccountError;
    return json::record<R>("AccountError", json::field("account_id", &R::account_id),
                           json::field("message", &R::message));
}

// The mail cache's JSON column of a message: written and read as text.
// A large message is written into a string reserved for its text and HTML:
// grown by doubling, the string would hold them about one and a half times
// over while it grows.
inline std::string write_mail_message(const MailMessage& m) {
    constexpr std::size_t kReserveFrom = std::size_t{1} << 20, kRestOfMessage = 64 * 1024;
    std::string out;
    const std::size_t bulk = m.text.size() + (m.html ? m.html->size() : 0);
    if (bulk >= kReserveFrom)
        out.reserve(json::string_text_size(m.text) + (m.html ? json::string_text_size(*m.html) : 0) + kRestOfMessage);
    json::append_text(out, m);
    return out;
}
inline Result<MailMessage> read_mail_message_json(std::string_view text) { return json::from_text<MailMessage>(text); }

}  // namespace kelo::model

// Compiled once, in mail_message.cpp.
KELO_JSON_EXTERN_CODEC(kelo::model::MailFolder);
KELO_JSON_EXTERN_CODEC(kelo::model::MailAddress);
KELO_JSON_EXTERN_CODEC(kelo::model::MailSummary);
KELO_JSON_EXTERN_CODEC(kelo::model::MailAttachment);
KELO_JSON_EXTERN_CODEC(kelo::model::MailMessage);
KELO_JSON_EXTERN_CODEC(kelo::model::OutgoingMail);
KELO_JSON_EXTERN_CODEC(kelo::model::AccountError);
