#pragma once
// The new-mail check of every account and the IDLE watchers that go with
// it. mail_check_new runs one check at a time (MailState::check_lock): it
// brings the watchers in line with the stored accounts, asks every INBOX
// for what arrived since its mark, and saves the marks that moved; when
// they cannot be saved the previous marks are put back, so the messages
// found are reported again by the next check. A watcher tells of new mail
// in its INBOX by the event of mail/news_event.h.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "framework/app.h"
#include "mail/account_runs.h"
#include "mail/mail_state.h"
#include "mail/signin_state.h"
#include "model/mail_message.h"

namespace kelo::commands {

// -> NewMailReport {messages: newest first, errors: in account order}
Result<nlohmann::ordered_json> mail_check_new(fw::App& app, mail::MailState& state, mail::MailSignInState& signin);

// Stops the watchers of accounts no longer in `inputs` (all of them for an
// empty list) and keeps or starts one for every account whose credential
// could be read. The caller holds state.check_lock.
void sync_idle_watchers(fw::App& app, mail::MailState& state, const std::vector<mail::AccountRunInput>& inputs);

}  // namespace kelo::commands
