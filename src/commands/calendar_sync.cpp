#include "commands/calendar_sync.h"

#include "calendar/sync_now.h"
#include "commands/catalogue.h"
#include "json/json.h"
#include "model/sync_scope.h"

namespace kelo::commands {

Result<model::CalSyncReport> cal_sync_now(fw::App& app, calendar::CalState& state, api::RestClient& client,
                                          const model::SyncScope& scope) {
    const calendar::BackendAccess backend{client.base_url(), client.token(), client.locale()};
    return calendar::sync_calendar_now(state, app.stores(), app.credentials(), backend, scope.card_ids);
}

// The scope is an object with "user_id" (text) and "card_ids" (list of
// texts), other keys ignored, or an array of exactly those two values.
struct CalSyncNowArgs {
    model::SyncScope scope;
};
constexpr auto json_record(kelo::json::Tag<CalSyncNowArgs>) {
    return kelo::json::record<CalSyncNowArgs>("CalSyncNowArgs", kelo::json::field("scope", &CalSyncNowArgs::scope));
}

Result<model::CalSyncReport> cal_sync_now(Context& c, const CalSyncNowArgs& a) {
    return c.with<calendar::CalState, api::RestClient>(
        [&](calendar::CalState& cal, api::RestClient& r) { return cal_sync_now(c.app, cal, r, a.scope); });
}

std::span<const Command> calendar_sync_commands() {
    static const Command list[] = {
        command("cal_sync_now", Runs::Task, &cal_sync_now),
    };
    return list;
}

}  // namespace kelo::commands
