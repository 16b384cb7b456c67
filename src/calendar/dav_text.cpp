#include "calendar/dav_text.h"

#include "text/ascii.h"
#include "text/percent.h"
#include "text/utf8.h"

#include <algorithm>
#include <cctype>

namespace kelo::calendar {

namespace {

constexpr bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// What a path segment may hold as it is (RFC 3986 pchar, without "%").
constexpr bool path_char(unsigned char c) {
    return unreserved(c) || std::string_view("!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_escaped(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

// `text` with the octets `decoded` admits written as they are, every other
// octet that `literal` does not admit as it stands percent-encoded.
template <typename Decoded, typename Literal>
std::string normalise_escapes(std::string_view text, Decoded decoded, Literal literal) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int hi = c == '%' && i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        const int lo = hi >= 0 ? hex_value(text[i + 2]) : -1;
        if (lo >= 0) {
            const auto octet = static_cast<unsigned char>(hi * 16 + lo);
            if (decoded(octet)) {
                out += static_cast<char>(octet);
            } else {
                append_escaped(out, octet);
            }
            i += 2;
        } else if (c != '%' && literal(c)) {
            out += static_cast<char>(c);
        } else {
            append_escaped(out, c);
        }
    }
    return out;
}

std::string canonical_segment(std::string_view segment) {
    std::string out = normalise_escapes(segment, path_char, path_char);
    if ((out == "." || out == "..") && out != segment) out = out == "." ? "%2E" : "%2E%2E";
    return out;
}

// The length of "scheme://authority" (or "//authority") at the start of
// `href`; 0 when it begins otherwise.
std::size_t origin_length(std::string_view href) {
    std::size_t slashes = 0;  // where "//" begins
    if (!href.starts_with("//")) {
        slashes = href.find("://");
        if (slashes == std::string_view::npos || slashes == 0) return 0;
        const std::string_view scheme = href.substr(0, slashes);
        const bool is_scheme =
            std::isalpha(static_cast<unsigned char>(scheme.front())) != 0 &&
            std::all_of(scheme.begin(), scheme.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
            });
        if (!is_scheme) return 0;
        slashes += 1;
    }
    const std::size_t end = href.find_first_of("/?#", slashes + 2);
    return end == std::string_view::npos ? href.size() : end;
}

}  // namespace

std::string caldav_canonical_href(std::string_view href) {
    href = text::trim_ascii(href);
    std::string rooted;
    if (const std::size_t origin = origin_length(href); origin > 0) {
        href.remove_prefix(origin);
        if (!href.starts_with('/')) {
            rooted = "/" + std::string(href);
            href = rooted;
        }
    }
    href = href.substr(0, href.find('#'));
    const std::size_t query = href.find('?');
    std::string out;
    out.reserve(href.size());
    std::string_view path = href.substr(0, query);
    for (std::size_t at = 0;;) {
        const std::size_t slash = path.find('/', at);
        out += canonical_segment(path.substr(at, slash - at));
        if (slash == std::string_view::npos) break;
        out += '/';
        at = slash + 1;
    }
    if (query != std::string_view::npos) {
        auto query_char = [](unsigned char c) { return path_char(c) || c == '/' || c == '?'; };
        out += '?';
        out += normalise_escapes(href.substr(query + 1), unreserved, query_char);
    }
    return out;
}

std::string caldav_written_href(std::string_view href) {
    const std::size_t query = href.find('?');
    const std::string_view path = href.substr(0, query);
    std::string out;
    out.reserve(href.size() + 8);
    for (std::size_t at = 0;;) {
        const std::size_t slash = path.find('/', at);
        const std::string_view segment = path.substr(at, slash - at);
        out += segment == "." || segment == ".." ? std::string(segment)
                                                 : text::percent_encode_segment(text::percent_decode(segment));
        if (slash == std::string_view::npos) break;
        out += '/';
        at = slash + 1;
    }
    if (query != std::string_view::npos) out += href.substr(query);
    return out;
}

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
