#include "calendar/event_model.h"

#include <chrono>
#include <string>

namespace kelo::calendar {

using Json = nlohmann::json;

Json kelo_event_object(const Json* document, const RemoteEvent& event, EventInstant now) {
    Json out = Json::object();
    if (document && document->is_object())
        if (auto it = document->find("event"); it != document->end() && it->is_object()) out = *it;
    KeloEventTimes times = remote_event_times(event, now);
    out["start"] = times.start;
    out["end"] = times.end;
    out["all_day"] = times.all_day;
    out["description"] = event.description;
    return out;
}

Json google_event_json(const KeloEvent& event, EventInstant now) {
    Json start, end;
    if (event.all_day) {
        const date::sys_days first = read_leading_day(event.start).value_or(date::floor<date::days>(now.seconds));
        date::sys_days last = first;
        if (auto day = read_leading_day(event.end); day && *day > first) last = *day;
        start = {{"date", write_day(first)}};
        end = {{"date", write_day(last + date::days{1})}};
    } else {
        const EventInstant from = parse_event_time(event.start).value_or(now);
        auto to = parse_event_time(event.end);
        if (!to || *to <= from) to = EventInstant{from.seconds + std::chrono::hours{1}, from.fraction};
        start = {{"dateTime", write_rfc3339_utc(from.seconds, from.fraction)}};
        end = {{"dateTime", write_rfc3339_utc(to->seconds, to->fraction)}};
    }
    return Json{{"summary", event.name},
                {"description", event.description},
                {"start", std::move(start)},
                {"end", std::move(end)},
                {"extendedProperties", {{"private", {{"keloEventId", event.id}}}}}};
}

}  // namespace kelo::calendar
