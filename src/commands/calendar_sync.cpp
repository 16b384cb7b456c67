#include "commands/calendar_sync.h"

#include "calendar/sync_now.h"
#include "json/json.h"
#include "model/calendar_results.h"
#include "model/sync_scope.h"

namespace kelo::commands {

Result<model::SyncScope> read_sync_scope(const nlohmann::json& value) {
    if (!value.is_array()) return json::from_value<model::SyncScope>(value);
    if (value.size() != 2) return fail("esperava [user_id, card_ids]");
    return json::from_value<model::SyncScope>(nlohmann::json{{"user_id", value[0]}, {"card_ids", value[1]}});
}

Result<nlohmann::ordered_json> cal_sync_now(fw::App& app, calendar::CalState& state, api::RestClient& client,
                                            const model::SyncScope& scope) {
    const calendar::BackendAccess backend{client.base_url(), client.token(), client.locale()};
    auto report = calendar::sync_calendar_now(state, app.stores(), app.credentials(), backend, scope.card_ids);
    if (!report) return fail(std::move(report.error()));
    return model::cal_sync_report_to_json(*report);
}

}  // namespace kelo::commands
