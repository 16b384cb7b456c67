#pragma once
// Well-known mail providers and the small pure helpers of the mail model:
// the provider of an address's domain, the classification of a domain's MX
// hosts, loopback hosts, the display form of an address and the user's role
// in a tenant. Nothing here keeps state, touches the network or fails.
#include "model/mail_account.h"
#include "model/mail_message.h"
#include "model/mail_results.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelo::model {

// The server settings of one known provider.
struct MailPreset {
    std::string name;  // "Gmail", "Outlook.com", "Yahoo", "iCloud", "UOL" or "Zoho"
    MailServer imap;
    MailServer smtp;
    // The provider wants an app password rather than the account password
    // (Gmail, Yahoo, iCloud); the password advice reads it.
    bool app_password = false;

    bool operator==(const MailPreset&) const = default;
};

// The IMAP and SMTP servers of a provider.
struct MailServerPair {
    MailServer imap;
    MailServer smtp;

    bool operator==(const MailServerPair&) const = default;
};

// The preset of the domain after the last '@' (trimmed, ASCII letters
// lower-cased, compared exactly), or none.
std::optional<MailPreset> detect_mail_preset(std::string_view email);

MailServerPair gmail_preset();
MailServerPair office365_preset();

// A server on `port` with TLS from the first byte.
MailServer server_entry(std::string_view host, std::uint16_t port);

// Suffixes of the MX hosts of Microsoft 365 and of Google's mail service.
extern const std::span<const std::string_view> kMicrosoftMxSuffixes;
extern const std::span<const std::string_view> kGoogleMxSuffixes;

// Microsoft when some host is one of Microsoft's mail exchangers (tested
// over the whole list first), else Google when some host is Google's, else
// none.
std::optional<MailOAuthProvider> classify_mx_hosts(std::span<const std::string> hosts);

// Hosts trimmed, without trailing dots, ASCII letters lower-cased.
std::vector<std::string> normalize_hosts(std::span<const std::string> hosts);

// True when some host equals a suffix without its leading dot or ends with
// the whole suffix.
bool host_matches_suffix(std::span<const std::string> hosts, std::span<const std::string_view> suffixes);

// "localhost", "127.0.0.1" or "::1" after trimming and lower-casing.
bool is_loopback_host(std::string_view host);

// "Name <email>", or the e-mail alone when the name is blank or the e-mail
// itself.
std::string format_display_address(const MailAddress& address);

inline constexpr std::string_view kRoleRoot = "root";
inline constexpr std::string_view kRoleOwner = "owner";
inline constexpr std::string_view kRoleMember = "member";

// The user's role: "root" for a root user, "owner" when a tenant of the
// session's database (exact bytes) has the role "owner", else "member".
// `tenants` is any range of records with `database_name` and `role` texts
// (the session's TenantSummary).
template <class Tenants>
std::string_view role_name(bool is_root, std::string_view database, const Tenants& tenants) {
    if (is_root) return kRoleRoot;
    if (database.empty()) return kRoleMember;
    for (const auto& t : tenants) {
        if (t.database_name == database && t.role == kRoleOwner) return kRoleOwner;
    }
    return kRoleMember;
}

}  // namespace kelo::model
