/*
 * Decides from an account's address and server hosts which password rules apply to it. The address
 * is matched against the known presets and the hosts against domain suffixes;
 * normalize_account_password builds on app_password_provider to choose whether to strip white
 * space.
 */
#include "mail/accounts/app_passwords.h"

#include <utility>

#include "model/mail_presets.h"
#include "text/ascii.h"
#include "text/unicode_space.h"

namespace kelo::mail {
namespace {

constexpr std::string_view kMicrosoft365Hosts = ".office365.com";
constexpr std::string_view kOutlookHosts = ".outlook.com";
constexpr std::string_view kGoogleMail = "gmail.com";
constexpr std::string_view kIcloudHosts = ".mail.me.com";
constexpr std::string_view kYahoo = "yahoo.com";

// Matches the domain itself or a host below it, with or without a leading dot in `domain`. The dot
// is required before the suffix: "imap.gmail.com" matches "gmail.com", but "notgmail.com" does
// not.
bool ends_with_domain(std::string_view host, std::string_view domain) {
    auto h = text::to_lower_ascii(text::trim_ascii(host));
    std::string_view bare = domain.starts_with('.') ? domain.substr(1) : domain;
    return h == bare || h.ends_with(domain.starts_with('.') ? std::string(domain) : "." + std::string(domain));
}

bool is_microsoft_host(std::string_view host) {
    return ends_with_domain(host, kMicrosoft365Hosts) || ends_with_domain(host, kOutlookHosts);
}

}  // namespace

bool microsoft_refuses_password(const model::MailAccount& account) {
    auto preset = model::detect_mail_preset(account.email);
    return (preset && preset->name == "Outlook.com") || is_microsoft_host(account.imap.host) ||
           is_microsoft_host(account.smtp.host);
}

std::optional<std::string> app_password_provider(const model::MailAccount& account) {
    // A preset found for the address settles the answer, even when it is none; the hosts count
    // only for addresses without a preset.
    if (auto preset = model::detect_mail_preset(account.email))
        return preset->app_password ? std::optional<std::string>(preset->name) : std::nullopt;
    const std::pair<std::string_view, std::string_view> providers[] = {
        {kGoogleMail, "Gmail"}, {kIcloudHosts, "iCloud"}, {kYahoo, "Yahoo"}};
    for (const auto& [domain, name] : providers)
        if (ends_with_domain(account.imap.host, domain) || ends_with_domain(account.smtp.host, domain))
            return std::string(name);
    return std::nullopt;
}

std::string normalize_account_password(const model::MailAccount& account, std::string_view password) {
    // No provider also compares unequal to "Gmail", so that password is returned untouched.
    if (app_password_provider(account) != "Gmail") return std::string(password);
    return text::remove_unicode_space(password);
}

}  // namespace kelo::mail
