#include "calendar/ics_lines.h"

#include "text/ascii.h"
#include "text/control_chars.h"

#include <algorithm>

namespace kelo::calendar {

namespace {

constexpr std::size_t kMaxLineOctets = 75;

// The octets of the UTF-8 character at `at`: its lead byte's length when the
// continuation bytes are there, else 1 (a stray byte is a character of its own).
std::size_t char_octets(std::string_view s, std::size_t at) {
    const auto c = static_cast<unsigned char>(s[at]);
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (at + n > s.size()) return 1;
    for (std::size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[at + i]) & 0xC0) != 0x80) return 1;
    return n;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

}  // namespace

std::optional<std::string_view> first_ics_param(const std::vector<IcsParam>& params, std::string_view key) {
    for (const auto& p : params)
        if (p.key == key) return std::string_view(p.value);
    return std::nullopt;
}

IcsLineViews::IcsLineViews(std::string_view text) {
    // A guess, not a count: counting the line breaks first was a pass over
    // the whole text, an eighth of the reading (lines are seldom shorter).
    lines_.reserve(text.size() / 32 + 1);
    // Every byte of `text` is copied at most once, so the buffer never grows
    // past this and the views into it stay valid.
    joined_.reserve(text.size());
    bool last_joined = false;  // whether lines_.back() already lies in joined_
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view piece = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        if (piece.empty()) continue;
        if ((piece.front() == ' ' || piece.front() == '\t') && !lines_.empty()) {
            // The line so far goes into the buffer once, then its
            // continuations follow it there.
            std::string_view& line = lines_.back();
            if (!last_joined) {
                const std::size_t at = joined_.size();
                joined_.append(line);
                line = std::string_view(joined_).substr(at);
                last_joined = true;
            }
            joined_.append(piece.substr(1));
            line = std::string_view(line.data(), line.size() + piece.size() - 1);
        } else {
            lines_.push_back(piece);
            last_joined = false;
        }
    }
}

std::vector<std::string> unfold_ics_lines(std::string_view text) {
    const IcsLineViews views(text);
    return {views.lines().begin(), views.lines().end()};
}

std::string_view ics_line_name(std::string_view line) {
    std::size_t end = 0;
    while (end < line.size() && line[end] != ';' && line[end] != ':') ++end;
    return line.substr(0, end);
}

std::optional<IcsParam> split_ics_param(std::string_view piece) {
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view value = piece.substr(eq + 1);
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return IcsParam{text::to_upper_ascii(piece.substr(0, eq)), std::string(value)};
}

std::optional<IcsProperty> split_ics_property(std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    IcsProperty prop;
    prop.value = line.substr(colon + 1);
    std::string_view head = line.substr(0, colon);
    std::size_t semi = head.find(';');
    prop.name = text::to_upper_ascii(head.substr(0, semi));
    while (semi != std::string_view::npos) {
        head.remove_prefix(semi + 1);
        semi = head.find(';');
        if (auto p = split_ics_param(head.substr(0, semi))) prop.params.push_back(std::move(*p));
    }
    return prop;
}

std::string unescape_ics_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The runs between backslashes go in whole.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t slash = std::min(text.find('\\', at), text.size());
        out.append(text, at, slash - at);
        if (slash + 1 < text.size()) {
            const char next = text[slash + 1];
            out += (next == 'n' || next == 'N') ? '\n' : next;
        }
        at = slash + 2;
    }
    return out;
}

std::string escape_ics_text(std::string_view text) {
    std::string out(text);
    replace_all(out, "\\", "\\\\");
    replace_all(out, ";", "\\;");
    replace_all(out, ",", "\\,");
    replace_all(out, "\r\n", "\\n");
    replace_all(out, "\n", "\\n");
    // A lone CR too: some readers take it for a line break, which would let
    // the text start a property of its own.
    replace_all(out, "\r", "\\n");
    return out;
}

std::string fold_ics_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < line.size();) {
            std::size_t n = char_octets(line, i);
            if (count + n > kMaxLineOctets) {
                out += "\r\n ";
                count = 1;
            }
            out.append(line, i, n);
            count += n;
            i += n;
        }
        out += "\r\n";
    }
    return out;
}

std::string ics_safe_id(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (std::size_t n = text::control_char_length(text, i)) {
            i += n;
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace kelo::calendar
