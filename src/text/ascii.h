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

// A character of an HTTP token (a method or a header name): letters,
// digits and !#$%&'*+-.^_`|~.
constexpr bool is_http_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// True when `v` may be sent as an HTTP header value: no byte 0-8, 10-31 or
// 127 (tab and bytes from 128 up are allowed).
constexpr bool is_valid_header_value(std::string_view v) {
    return std::none_of(v.begin(), v.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c <= 8 || (c >= 10 && c <= 31) || c == 127;
    });
}

// `s` without blanks, tabs, CR and LF at both ends.
constexpr std::string_view trim_ascii(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n";
    while (!s.empty() && ws.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
    while (!s.empty() && ws.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return s;
}

}  // namespace kelo::text
