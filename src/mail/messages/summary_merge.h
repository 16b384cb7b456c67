#pragma once
// One list of summaries from the lists of several accounts, newest first:
// the unified inbox and the new-mail check show their messages this way.
#include <cstdint>
#include <vector>

#include "model/mail_message.h"

namespace kelo::mail {

// The lists joined in order and sorted stably newest first: by the instant
// of `date` (RFC 3339, whole seconds; an unreadable date after every
// readable one), then account id ascending, then the higher UID; at most
// `limit` kept.
std::vector<model::MailSummary> merge_mail_summaries(std::vector<std::vector<model::MailSummary>> lists,
                                                     std::uint32_t limit);

}  // namespace kelo::mail
