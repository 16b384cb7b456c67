/*
 * Turns a mail domain into an OAuth provider by way of its DNS MX records, folding each failure
 * along the way into an empty result.
 */
#include "mail/accounts/mx_provider.h"

#include "core/log.h"
#include "model/mail_presets.h"

#include <string>

namespace kelo::mail {

std::optional<model::MailOAuthProvider> mx_provider(std::string_view domain, const platform::DnsResolver& resolver,
                                                    std::chrono::milliseconds limit) {
    if (domain.empty()) return std::nullopt;
    std::string fqdn(domain);
    // "example.com" becomes "example.com.", while a name already ending in a dot stays unchanged;
    // back() relies on the empty check above.
    if (fqdn.back() != '.') fqdn += '.';
    auto hosts = resolver.lookup_mx(fqdn, limit);
    if (!hosts) return std::nullopt;
    return model::classify_mx_hosts(*hosts);
}

std::optional<model::MailOAuthProvider> system_mx_provider(std::string_view domain) {
    auto resolver = platform::DnsResolver::from_system();
    if (!resolver) {
        logf("[mail] DNS indisponível: {}", resolver.error());
        return std::nullopt;
    }
    return mx_provider(domain, *resolver);
}

}  // namespace kelo::mail
