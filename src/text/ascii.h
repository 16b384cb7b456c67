#pragma once
// ASCII-only helpers for protocol text (header names, keys, schemes).
#include <algorithm>
#include <string>
#include <string_view>

namespace kelo::text {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr bool iequals_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

inline std::string to_lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

inline std::string to_upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

// `s` without blanks, tabs, CR and LF at both ends.
constexpr std::string_view trim_ascii(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n";
    while (!s.empty() && ws.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
    while (!s.empty() && ws.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return s;
}

}  // namespace kelo::text
