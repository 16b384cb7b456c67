#include "text/unicode_space.h"

#include <cstddef>

namespace kelo::text {

namespace {

// The code point of the well-formed character of `len` bytes at `p`, or
// U+FFFF (not white space) for anything else.
char32_t decode(const unsigned char* p, std::size_t len) {
    switch (len) {
        case 1: return p[0] < 0x80 ? p[0] : 0xFFFF;
        case 2:
            if ((p[0] & 0xE0) != 0xC0 || (p[1] & 0xC0) != 0x80) return 0xFFFF;
            return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
        case 3:
            if ((p[0] & 0xF0) != 0xE0 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0xFFFF;
            return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        default: return 0xFFFF;  // no white space lies beyond U+FFFF
    }
}

std::size_t lead_length(unsigned char b) {
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 0;
}

}  // namespace

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view s) {
    auto bytes = [&] { return reinterpret_cast<const unsigned char*>(s.data()); };
    while (!s.empty()) {
        std::size_t len = lead_length(bytes()[0]);
        if (len == 0 || len > s.size() || !is_unicode_space(decode(bytes(), len))) break;
        s.remove_prefix(len);
    }
    while (!s.empty()) {
        // Step back over at most three continuation bytes to the lead byte.
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (bytes()[start] & 0xC0) == 0x80) --start;
        std::size_t len = s.size() - start;
        if (lead_length(bytes()[start]) != len || !is_unicode_space(decode(bytes() + start, len))) break;
        s.remove_suffix(len);
    }
    return s;
}

bool is_unicode_blank(std::string_view s) { return trim_unicode_space(s).empty(); }

namespace {

// Calls `f(piece, is_space)` for each character of `s` in order; a byte that
// starts no well-formed character counts as a character of its own.
template <class F>
void for_each_character(std::string_view s, F&& f) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = lead_length(bytes[i]);
        if (len == 0 || len > s.size() - i) len = 1;
        f(s.substr(i, len), is_unicode_space(decode(bytes + i, len)));
        i += len;
    }
}

}  // namespace

bool contains_unicode_space(std::string_view s) {
    bool found = false;
    for_each_character(s, [&](std::string_view, bool space) { found = found || space; });
    return found;
}

std::string remove_unicode_space(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for_each_character(s, [&](std::string_view piece, bool space) {
        if (!space) out.append(piece);
    });
    return out;
}

std::string collapse_unicode_space(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool gap = false;
    for_each_character(s, [&](std::string_view piece, bool space) {
        if (space) {
            gap = !out.empty();
            return;
        }
        if (gap) out.push_back(' ');
        gap = false;
        out.append(piece);
    });
    return out;
}

}  // namespace kelo::text
