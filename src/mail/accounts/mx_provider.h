#pragma once
// The DNS step of mail provider detection: the MX hosts of a domain, looked
// up through the platform's resolver and classified by the model as
// Microsoft's, Google's or neither.
#include "model/mail_results.h"
#include "platform/dns_resolver.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace kelo::mail {

inline constexpr std::chrono::seconds kMxLookupLimit{5};

// Looks up the MX hosts of `domain` (as the fully qualified "domain.") and
// classifies them with classify_mx_hosts. A failed look-up, one that takes
// longer than `limit` and a domain without MX records all give none; the
// caller is told nothing more.
std::optional<model::MailOAuthProvider> mx_provider(std::string_view domain, const platform::DnsResolver& resolver,
                                                    std::chrono::milliseconds limit = kMxLookupLimit);

// The same through the system's resolver; none when it cannot be used
// (which is logged).
std::optional<model::MailOAuthProvider> system_mx_provider(std::string_view domain);

}  // namespace kelo::mail
