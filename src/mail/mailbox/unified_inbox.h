#pragma once
// The unified inbox: every account's newest INBOX page asked at once,
// merged newest first and cut to the page size. Each account's share of the
// answer is stored as its INBOX rows; the accounts that failed are filled in
// from the cache and named in `offline`. The per-account texts in `errors`
// are part of the answer the page shows (account_runs.h makes them); a
// failure of the whole list stays a MailError for the command to word.
#include <cstdint>

#include "framework/app.h"
#include "mail/error.h"
#include "mail/mail_state.h"
#include "mail/signin_state.h"
#include "model/mail_results.h"

namespace kelo::mail {

// limit: 50 for 0, at most 200. Fails only when the accounts cannot be read.
MailResult<model::UnifiedMailList> list_unified_inbox(fw::App& app, MailState& state, MailSignInState& signin,
                                                      std::uint32_t limit);

}  // namespace kelo::mail
