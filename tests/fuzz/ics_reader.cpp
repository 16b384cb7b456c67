// Fuzz target of the iCalendar codec: any bytes are read as a resource (its
// main event and its instances, and its series expanded within a year), as
// content lines and as a resource to patch. No input may crash the codec, and
// what it gives must keep its own rules:
//   - an event it reads has a start, and every instant it writes is the
//     20-character UTC form;
//   - an expansion gives no more instances than asked for;
//   - folding never makes a physical line longer than 75 octets, and
//     unfolding the folded lines gives them back;
//   - a patched resource is folded the same way, and what the reader takes
//     from it keeps the rules above.
#include "calendar/ics_reader.h"
#include "calendar/ics_lines.h"
#include "calendar/ics_series.h"
#include "calendar/ics_writer.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace kelo::calendar;

void require(bool ok) {
    if (!ok) std::abort();
}

void check_instant(const std::optional<std::string>& t) {
    if (!t) return;
    require(t->size() == 20 && (*t)[4] == '-' && (*t)[10] == 'T' && t->back() == 'Z');
}

void check_day(const std::optional<std::string>& d) {
    if (d) require(d->size() == 10 && (*d)[4] == '-' && (*d)[7] == '-');
}

void check_event(const RemoteEvent& e) {
    require(!e.start.empty());
    require(!(e.start.date && e.start.date_time) && !(e.end.date && e.end.date_time));
    check_instant(e.start.date_time);
    check_instant(e.end.date_time);
    check_day(e.start.date);
    check_day(e.end.date);
    require(e.updated.empty() || e.updated.size() == 20);
    require(e.status == "confirmed" || e.status == "cancelled");
}

void check_folded(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find("\r\n", at);
        require(end != std::string_view::npos && end - at <= 75);
        at = end + 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto event = parse_ics_events("/e/x.ics", text);
    if (event) check_event(*event);
    for (const auto& instance : parse_ics_instances("/e/x.ics", text)) check_event(instance);
    const SysSeconds year_start = date::sys_days{date::year{2024} / 1 / 1};
    if (auto series = expand_ics_series("/e/x.ics", text, year_start, year_start + date::days{366}, 200)) {
        require(series->size() <= 200);
        for (const auto& instance : *series) check_event(instance);
    }

    const auto lines = unfold_ics_lines(text);
    const std::string folded = fold_ics_lines(lines);
    check_folded(folded);
    require(unfold_ics_lines(folded) == lines);

    const nlohmann::json patch = {{"summary", "Revisão, fase 2"},
                                  {"start", {{"dateTime", "2024-05-01T10:00:00-03:00"}}},
                                  {"end", {{"date", "2024-05-02"}}}};
    const std::string patched = patch_ics_event(text, patch);
    check_folded(patched);
    if (auto again = parse_ics_events("/e/x.ics", patched)) check_event(*again);
    return 0;
}
