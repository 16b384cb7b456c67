#include "calendar/ics_writer.h"

#include "calendar/ics_lines.h"
#include "calendar/ics_time.h"
#include "calendar/zone_names.h"
#include "text/ascii.h"
#include "text/rfc3339.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kelo::calendar {

namespace {

const nlohmann::json* member(const nlohmann::json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

const std::string* string_member(const nlohmann::json& v, const char* key) {
    const auto* m = member(v, key);
    return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

std::optional<std::string> time_line(const nlohmann::json& event, const char* key, std::string_view name,
                                     const date::time_zone* floating_zone) {
    const auto* when = member(event, key);
    if (!when) return std::nullopt;
    if (const auto* day = string_member(*when, "date")) {
        std::string compact;
        std::copy_if(day->begin(), day->end(), std::back_inserter(compact), [](char c) { return c != '-'; });
        return std::string(name) + ";VALUE=DATE:" + ics_safe_id(compact);
    }
    if (const auto* instant = string_member(*when, "dateTime")) {
        if (auto t = text::read_rfc3339(*instant); t && in_written_range(*t))
            return std::string(name) + ":" + (floating_zone ? write_ics_local(*t, *floating_zone) : write_ics_utc(*t));
    }
    return std::nullopt;
}

std::string kelo_id_line(const std::string& id) { return "X-KELO-EVENT-ID:" + ics_safe_id(id); }

}  // namespace

std::optional<std::string> event_kelo_id(const nlohmann::json& event) {
    const auto* ext = member(event, "extendedProperties");
    const auto* priv = ext ? member(*ext, "private") : nullptr;
    const auto* id = priv ? string_member(*priv, "keloEventId") : nullptr;
    if (!id || id->empty()) return std::nullopt;
    return *id;
}

std::vector<std::string> write_ics_event_fields(const nlohmann::json& event, const date::time_zone* floating_zone) {
    std::vector<std::string> lines;
    if (const auto* summary = string_member(event, "summary")) lines.push_back("SUMMARY:" + escape_ics_text(*summary));
    if (const auto* description = string_member(event, "description");
        description && !text::trim_ascii(*description).empty())
        lines.push_back("DESCRIPTION:" + escape_ics_text(*description));
    if (auto line = time_line(event, "start", "DTSTART", floating_zone)) lines.push_back(std::move(*line));
    if (auto line = time_line(event, "end", "DTEND", floating_zone)) lines.push_back(std::move(*line));
    return lines;
}

std::string write_vcalendar(std::string_view uid, const nlohmann::json& event, SysSeconds stamp) {
    std::vector<std::string> lines{"BEGIN:VCALENDAR",
                                   "VERSION:2.0",
                                   "PRODID:-//Kelo//Kelo Client//PT",
                                   "BEGIN:VEVENT",
                                   "UID:" + ics_safe_id(uid),
                                   "DTSTAMP:" + write_ics_utc(stamp)};
    for (auto& line : write_ics_event_fields(event)) lines.push_back(std::move(line));
    if (auto id = event_kelo_id(event)) lines.push_back(kelo_id_line(*id));
    lines.emplace_back("END:VEVENT");
    lines.emplace_back("END:VCALENDAR");
    return fold_ics_lines(lines);
}

namespace {

struct MainVevent {
    std::size_t index = 0;  // counted in BEGIN:VEVENT lines
    bool floating = false;  // its DTSTART is a floating date-time
};

// The VEVENT that the reader takes as the main event: the first complete one
// without RECURRENCE-ID.
std::optional<MainVevent> main_vevent(const std::vector<std::string>& lines) {
    std::size_t begins = 0;
    MainVevent current;
    bool in_block = false, override_block = false;
    int depth = 0;
    for (const auto& line : lines) {
        const std::string upper = text::to_upper_ascii(line);
        if (upper == "BEGIN:VEVENT") {
            current = {begins++, false};
            in_block = true;
            override_block = false;
            depth = 0;
        } else if (upper == "END:VEVENT") {
            if (in_block && !override_block) return current;
            in_block = false;
        } else if (in_block) {
            auto prop = split_ics_property(line);
            if (prop && prop->name == "BEGIN") {
                ++depth;
            } else if (prop && prop->name == "END") {
                depth = std::max(depth - 1, 0);
            } else if (prop && depth == 0 && prop->name == "RECURRENCE-ID") {
                override_block = true;
            } else if (prop && depth == 0 && prop->name == "DTSTART") {
                current.floating = is_floating_ics_time(prop->params, prop->value);
            }
        }
    }
    return std::nullopt;
}

bool writes(const std::vector<std::string>& owned, std::string_view name) {
    return std::any_of(owned.begin(), owned.end(), [&](const std::string& line) {
        return line.size() > name.size() && line.starts_with(name) &&
               (line[name.size()] == ':' || line[name.size()] == ';');
    });
}

}  // namespace

std::string patch_ics_event(std::string_view resource, const nlohmann::json& event, std::optional<SysSeconds> stamp) {
    auto lines = unfold_ics_lines(resource);
    const auto target = main_vevent(lines);
    // A floating event stays floating: its new times are written as the
    // user's clock shows them, the zone it was read in.
    auto owned = write_ics_event_fields(event, target && target->floating ? user_time_zone() : nullptr);
    const auto kelo_id = event_kelo_id(event);
    // A start or an end that cannot be written leaves the stored one alone.
    std::vector<std::string_view> replaced;
    if (member(event, "summary")) replaced.push_back("SUMMARY");
    if (member(event, "description")) replaced.push_back("DESCRIPTION");
    if (writes(owned, "DTSTART")) replaced.push_back("DTSTART");
    if (writes(owned, "DTEND")) {
        replaced.push_back("DTEND");
        replaced.push_back("DURATION");
    }
    if (kelo_id) replaced.push_back("X-KELO-EVENT-ID");
    if (stamp) {
        replaced.push_back("DTSTAMP");
        replaced.push_back("LAST-MODIFIED");
        owned.push_back("DTSTAMP:" + write_ics_utc(*stamp));
        owned.push_back("LAST-MODIFIED:" + write_ics_utc(*stamp));
    }

    std::vector<std::string> out;
    std::size_t begins = 0;
    bool in_block = false;
    int depth = 0;
    for (auto& line : lines) {
        const std::string upper = text::to_upper_ascii(line);
        if (!in_block) {
            if (upper == "BEGIN:VEVENT" && target && begins++ == target->index) {
                in_block = true;
                depth = 0;
            }
            out.push_back(std::move(line));
            continue;
        }
        if (upper == "END:VEVENT") {
            out.insert(out.end(), owned.begin(), owned.end());
            if (kelo_id) out.push_back(kelo_id_line(*kelo_id));
            out.push_back(std::move(line));
            in_block = false;
            continue;
        }
        auto prop = split_ics_property(line);
        if (prop && prop->name == "BEGIN") {
            ++depth;
        } else if (prop && prop->name == "END") {
            depth = std::max(depth - 1, 0);
        } else if (prop && depth == 0 && std::find(replaced.begin(), replaced.end(), prop->name) != replaced.end()) {
            continue;
        }
        out.push_back(std::move(line));
    }
    return fold_ics_lines(out);
}

}  // namespace kelo::calendar
