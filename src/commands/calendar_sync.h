#pragma once
// The calendar sync command: one two-way sync of the signed-in user's
// dedicated calendar with the back end's events for a scope of board cards.
#include "api/rest_client.h"
#include "calendar/cal_state.h"
#include "core/result.h"
#include "framework/app.h"
#include "model/calendar_results.h"
#include "model/sync_scope.h"

namespace kelo::commands {

// -> CalSyncReport. The scope's user id is not used: the sync acts for the
// session's user.
Result<model::CalSyncReport> cal_sync_now(fw::App& app, calendar::CalState& state, api::RestClient& client,
                                          const model::SyncScope& scope);

}  // namespace kelo::commands
