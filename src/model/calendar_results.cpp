#include "model/calendar_results.h"

namespace kelo::model {

using nlohmann::ordered_json;

ordered_json write_calendar_event_item(const std::vector<CalendarEventItem>& list) { return json::to_ordered(list); }

ordered_json cal_sync_report_to_json(const CalSyncReport& r) { return json::to_ordered(r); }

ordered_json cal_google_status_to_json(const CalGoogleStatus& s) { return json::to_ordered(s); }

}  // namespace kelo::model

KELO_JSON_INSTANTIATE_CODEC(kelo::model::CalendarEventItem);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::CalSyncReport);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::CalendarChoice);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::CalGoogleStatus);
