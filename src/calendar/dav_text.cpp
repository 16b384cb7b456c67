#include "calendar/dav_text.h"

#include "text/percent.h"
#include "text/utf8.h"

#include <algorithm>

namespace kelo::calendar {

std::optional<std::string> caldav_calendar_id_from_href(std::string_view href) {
    constexpr std::string_view marker = "/calendar/dav/";
    std::size_t at = href.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view part = href.substr(at + marker.size());
    part = part.substr(0, part.find(marker));
    std::size_t slash = part.find('/');
    if (slash == std::string_view::npos || part.substr(slash + 1).substr(0, 6) != "events") return std::nullopt;
    std::string id = text::percent_decode(part.substr(0, slash));
    if (!text::is_valid_utf8(id)) return std::nullopt;
    return id;
}

std::string caldav_color(std::string_view color) {
    const bool ascii =
        std::all_of(color.begin(), color.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (color.size() == 9 && color.front() == '#' && ascii) return std::string(color.substr(0, 7));
    return std::string(color);
}

RemoteEvent caldav_removed_event(std::string_view href) {
    RemoteEvent e;
    e.id = href;
    e.status = "cancelled";
    return e;
}

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace kelo::calendar
