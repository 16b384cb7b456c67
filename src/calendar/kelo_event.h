#pragma once
// A calendar event as the back end keeps it, read from one document of its
// events endpoint. The calendar sync compares, pushes and rebuilds events from
// these values; `doc` keeps the whole document so that members of its "event"
// object that this program does not know survive a read followed by a write.
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

namespace kelo::calendar {

struct KeloEvent {
    std::string id;  // never empty
    std::string name;
    std::string description;
    std::string start;  // as stored, not parsed
    std::string end;    // as stored, not parsed
    bool all_day = false;
    std::vector<std::string> card_ids;  // linked board cards, in order, no repeats
    std::string created_by;
    std::string updated;  // last change, as text
    bool is_trash = false;
    nlohmann::json doc;  // the whole document as received

    bool operator==(const KeloEvent&) const = default;
};

}  // namespace kelo::calendar
