#include "agents/texts.h"

#include "text/unicode_space.h"
#include "text/utf8.h"

namespace kelo::agents {

std::string_view first_chars(std::string_view s, std::size_t max_chars) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // inside a character
        if (count == max_chars) return s.substr(0, i);
        ++count;
    }
    return s;
}

std::string cut_with_dots(std::string_view s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return std::string(s);
    std::string out(s.substr(0, text::utf8_prefix_length(s, max_bytes)));
    out += "...";
    return out;
}

std::string decode(std::string_view bytes) { return text::utf8_lossy(bytes); }

std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> out;
    while (!s.empty()) {
        auto nl = s.find('\n');
        auto line = s.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        s.remove_prefix(nl + 1);
    }
    return out;
}

std::string_view first_nonblank_line(std::string_view s) {
    for (auto line : split_lines(s))
        if (!is_blank(line)) return trim(line);
    return {};
}

}  // namespace kelo::agents
