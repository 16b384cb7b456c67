#pragma once
// Mail account records: the servers, the sign-in kind, the account itself and
// the argument with which the front end saves or tests one.
#include "json/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelo::model {

// How a connection to a mail server is protected.
enum class MailSecurity : std::uint8_t { tls, start_tls, plain };

// How an account signs in to its servers.
enum class MailAuth : std::uint8_t { password, oauth_google, oauth_microsoft };

struct MailServer {
    std::string host;
    std::uint16_t port = 0;
    MailSecurity security = MailSecurity::tls;

    bool operator==(const MailServer&) const = default;
};

struct MailAccount {
    std::string id;
    std::string label;
    std::string display_name;
    std::string email;
    std::string username;
    MailServer imap;
    MailServer smtp;
    std::string signature;
    MailAuth auth = MailAuth::password;
    bool notify = true;

    bool operator==(const MailAccount&) const = default;
};

struct MailAccountInput {
    MailAccount account;
    std::optional<std::string> password;
    std::optional<std::string> oauth_session;

    bool operator==(const MailAccountInput&) const = default;
};

constexpr auto json_enum(json::Tag<MailSecurity>) {
    return json::enumeration<MailSecurity>("tls", "start_tls", "plain");
}

constexpr auto json_enum(json::Tag<MailAuth>) {
    return json::enumeration<MailAuth>("password", "oauth_google", "oauth_microsoft");
}

constexpr auto json_record(json::Tag<MailServer>) {
    using R = MailServer;
    return json::record<R>("MailServer", json::field("host", &R::host), json::field("port", &R::port),
                           json::field("security", &R::security));
}

constexpr auto json_record(json::Tag<MailAccount>) {
    using R = MailAccount;
    return json::record<R>("MailAccount", json::field("id", &R::id), json::field("label", &R::label),
                           json::field("display_name", &R::display_name), json::field("email", &R::email),
                           json::field("username", &R::username), json::field("imap", &R::imap),
                           json::field("smtp", &R::smtp), json::defaulted("signature", &R::signature),
                           json::defaulted("auth", &R::auth), json::defaulted("notify", &R::notify));
}

constexpr auto json_record(json::Tag<MailAccountInput>) {
    using R = MailAccountInput;
    return json::record<R>("MailAccountInput", json::field("account", &R::account),
                           json::field("password", &R::password), json::defaulted("oauth_session", &R::oauth_session));
}

// Readers of a parsed value (an array in the array form, an object in the
// object form).
inline Result<MailServer> read_mail_server(const nlohmann::json& v) { return json::from_value<MailServer>(v); }
inline Result<MailAccount> read_mail_account(const nlohmann::json& v) { return json::from_value<MailAccount>(v); }
inline Result<MailAccountInput> read_mail_account_input(const nlohmann::json& v) {
    return json::from_value<MailAccountInput>(v);
}
inline Result<MailSecurity> read_mail_security(const nlohmann::json& v) { return json::from_value<MailSecurity>(v); }
inline Result<MailAuth> read_mail_auth(const nlohmann::json& v) { return json::from_value<MailAuth>(v); }

// The "accounts" array of the mail file, in the stored form (sorted keys).
inline nlohmann::json mail_account_to_value(const std::vector<MailAccount>& accounts) {
    return json::to_value(accounts);
}

}  // namespace kelo::model

// Compiled once, in mail_account.cpp.
KELO_JSON_EXTERN_CODEC(kelo::model::MailServer);
KELO_JSON_EXTERN_CODEC(kelo::model::MailAccount);
KELO_JSON_EXTERN_CODEC(kelo::model::MailAccountInput);
