/*
 * Finds the mail servers for an e-mail address in a constant provider table, and tells from a
 * domain's MX host names which sign-in provider runs its mail. Address lookup takes the text after
 * the last '@', normalizes it and wants an exact match with a table domain. MX classification
 * normalizes the whole host list first and then tests it against dotted suffixes. An unknown
 * provider gives nullopt in both cases. The shared data are all constants, so the functions can be
 * called in any order.
 */
#include "model/mail_presets.h"

#include "text/ascii.h"
#include "text/unicode_space.h"

#include <array>

namespace kelo::model {

namespace {

struct PresetDef {
    std::string_view name;
    std::span<const std::string_view> domains;
    // A function and not a stored pair: server_entry builds a std::string, so the servers are made
    // at run time, and only for the row that matched.
    MailServerPair (*servers)();
    bool app_password;
};

// Table domains must be in lower case, since detect_mail_preset lower-cases the address and then
// compares whole strings.
constexpr std::array<std::string_view, 2> kGmailDomains{"gmail.com", "googlemail.com"};
constexpr std::array<std::string_view, 6> kOutlookDomains{"outlook.com", "hotmail.com",    "live.com",
                                                          "msn.com",     "outlook.com.br", "hotmail.com.br"};
constexpr std::array<std::string_view, 2> kYahooDomains{"yahoo.com", "yahoo.com.br"};
constexpr std::array<std::string_view, 3> kIcloudDomains{"icloud.com", "me.com", "mac.com"};
constexpr std::array<std::string_view, 1> kUolDomains{"uol.com.br"};
constexpr std::array<std::string_view, 2> kZohoDomains{"zoho.com", "zohomail.com"};

MailServerPair yahoo_servers() {
    return {server_entry("imap.mail.yahoo.com", 993), server_entry("smtp.mail.yahoo.com", 465)};
}
MailServerPair icloud_servers() {
    // Port 587 begins in plain text and is upgraded by STARTTLS, so this entry can't come from
    // server_entry, which sets TLS from the first byte.
    return {server_entry("imap.mail.me.com", 993), {"smtp.mail.me.com", 587, MailSecurity::start_tls}};
}
MailServerPair uol_servers() { return {server_entry("imap.uol.com.br", 993), server_entry("smtp.uol.com.br", 465)}; }
MailServerPair zoho_servers() { return {server_entry("imap.zoho.com", 993), server_entry("smtp.zoho.com", 465)}; }

constexpr std::array<PresetDef, 6> kPresets{{
    {"Gmail", kGmailDomains, gmail_preset, true},
    {"Outlook.com", kOutlookDomains, office365_preset, false},
    {"Yahoo", kYahooDomains, yahoo_servers, true},
    {"iCloud", kIcloudDomains, icloud_servers, true},
    {"UOL", kUolDomains, uol_servers, false},
    {"Zoho", kZohoDomains, zoho_servers, false},
}};

constexpr std::array<std::string_view, 2> kMicrosoftSuffixes{".mail.protection.outlook.com",
                                                             ".olc.protection.outlook.com"};
constexpr std::array<std::string_view, 2> kGoogleSuffixes{".google.com", ".googlemail.com"};

}  // namespace

// The spans only point at the arrays above, which have static storage and so outlive every use.
const std::span<const std::string_view> kMicrosoftMxSuffixes{kMicrosoftSuffixes};
const std::span<const std::string_view> kGoogleMxSuffixes{kGoogleSuffixes};

MailServer server_entry(std::string_view host, std::uint16_t port) {
    return {std::string(host), port, MailSecurity::tls};
}

MailServerPair gmail_preset() { return {server_entry("imap.gmail.com", 993), server_entry("smtp.gmail.com", 465)}; }

MailServerPair office365_preset() {
    return {server_entry("outlook.office365.com", 993), {"smtp.office365.com", 587, MailSecurity::start_tls}};
}

std::optional<MailPreset> detect_mail_preset(std::string_view email) {
    // The last '@' counts because a quoted local part may hold one too: "a@b"@gmail.com gives
    // gmail.com. An address ending in '@' gives an empty domain, which matches no row.
    auto at = email.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    std::string domain = text::to_lower_ascii(text::trim_unicode_space(email.substr(at + 1)));
    for (const auto& p : kPresets) {
        for (auto d : p.domains) {
            if (d == domain) {
                auto servers = p.servers();
                return MailPreset{std::string(p.name), std::move(servers.imap), std::move(servers.smtp),
                                  p.app_password};
            }
        }
    }
    return std::nullopt;
}

std::vector<std::string> normalize_hosts(std::span<const std::string> hosts) {
    std::vector<std::string> out;
    out.reserve(hosts.size());
    for (const auto& h : hosts) {
        // A fully qualified MX name may end in a dot, which would defeat the suffix test: "
        // ASPMX.L.Google.com. " becomes "aspmx.l.google.com". A host that ends up empty is still
        // pushed, so output and input keep the same length and order.
        std::string_view s = text::trim_unicode_space(h);
        while (!s.empty() && s.back() == '.') s.remove_suffix(1);
        out.push_back(text::to_lower_ascii(s));
    }
    return out;
}

bool host_matches_suffix(std::span<const std::string> hosts, std::span<const std::string_view> suffixes) {
    for (const auto& host : hosts) {
        for (auto suffix : suffixes) {
            // The leading dot makes the match start at a label: "google.com" equals the suffix
            // without its dot and "aspmx.l.google.com" ends with it, but "notgoogle.com" does
            // neither. Suffixes must not be empty, as substr(1) would throw, and hosts must
            // already be normalized because the comparison is case-sensitive.
            if (host == suffix.substr(1) || host.ends_with(suffix)) return true;
        }
    }
    return false;
}

std::optional<MailOAuthProvider> classify_mx_hosts(std::span<const std::string> hosts) {
    auto normal = normalize_hosts(hosts);
    if (host_matches_suffix(normal, kMicrosoftMxSuffixes)) return MailOAuthProvider::microsoft;
    if (host_matches_suffix(normal, kGoogleMxSuffixes)) return MailOAuthProvider::google;
    return std::nullopt;
}

bool is_loopback_host(std::string_view host) {
    std::string h = text::to_lower_ascii(text::trim_unicode_space(host));
    return h == "localhost" || h == "127.0.0.1" || h == "::1";
}

std::string format_display_address(const MailAddress& address) {
    std::string_view name = text::trim_unicode_space(address.name);
    std::string_view email = text::trim_unicode_space(address.email);
    if (name.empty() || text::iequals_ascii(name, email)) return std::string(email);
    std::string out;
    // The 3 extra characters are " <" and ">".
    out.reserve(name.size() + email.size() + 3);
    out.append(name).append(" <").append(email).append(">");
    return out;
}

}  // namespace kelo::model
