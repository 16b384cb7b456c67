/*
 * Derives a mail provider from a domain's MX hosts; an empty domain or failed lookup gives none.
 */
#include "app/provider_detection.h"

#include "model/mail_presets.h"

#include <string>

namespace kelo::app {

std::optional<model::MailOAuthProvider> mx_provider(std::string_view domain, const platform::DnsResolver& resolver,
                                                    std::chrono::milliseconds limit) {
    if (domain.empty()) return std::nullopt;
    std::string fqdn(domain);
    // The closing dot makes the name absolute, so that no search domain is appended to it.
    if (fqdn.back() != '.') fqdn += '.';
    auto hosts = resolver.lookup_mx(fqdn, limit);
    if (!hosts) return std::nullopt;
    return model::classify_mx_hosts(*hosts);
}

}  // namespace kelo::app
