#include "text/utf8.h"

#include <cstdint>

namespace kelo::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed character at the start of `s`, or 0 when the
// bytes there are not one. `*bad` receives the length of the maximal invalid
// prefix to replace by one U+FFFD when the result is 0.
std::size_t char_at(std::string_view s, std::size_t* bad) {
    auto b = [&](std::size_t i) { return static_cast<uint8_t>(s[i]); };
    uint8_t c = b(0);
    if (c < 0x80) return 1;
    std::size_t need;
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        *bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (k >= s.size()) {
            *bad = k;
            return 0;
        }
        uint8_t x = b(k);
        uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (x < l || x > h) {
            *bad = k;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Fast path over ASCII, eight bytes at a time, up to the first byte
        // that is not.
        while (i + 8 <= s.size()) {
            uint64_t w;
            __builtin_memcpy(&w, s.data() + i, 8);
            if (uint64_t high = w & 0x8080808080808080ULL) {
                i += static_cast<std::size_t>(__builtin_ctzll(high)) / 8;
                break;
            }
            i += 8;
        }
        if (i >= s.size()) break;
        auto c = static_cast<uint8_t>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Two-byte characters (most accented letters) at once.
        if (c >= 0xC2 && c <= 0xDF && i + 1 < s.size() && (static_cast<uint8_t>(s[i + 1]) & 0xC0) == 0x80) {
            i += 2;
            continue;
        }
        std::size_t bad = 0;
        std::size_t n = char_at(s.substr(i), &bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

void append_utf8_lossy(std::string& out, std::string_view s) {
    if (is_valid_utf8(s)) {
        out.append(s);
        return;
    }
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t bad = 0;
        std::size_t n = char_at(s.substr(i), &bad);
        if (n == 0) {
            out += kReplacement;
            i += bad;
        } else {
            out.append(s.data() + i, n);
            i += n;
        }
    }
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    append_utf8_lossy(out, s);
    return out;
}

std::size_t utf8_prefix_length(std::string_view s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return s.size();
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t bad = 0;
        std::size_t n = char_at(s.substr(i), &bad);
        if (n == 0) n = bad;
        if (i + n > max_bytes) break;
        i += n;
    }
    return i;
}

std::size_t utf8_incomplete_tail(std::string_view s) {
    // Look back at most three bytes for a lead byte whose sequence runs past
    // the end.
    std::size_t n = s.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        uint8_t c = static_cast<uint8_t>(s[n - back]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte: keep looking
        std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return len > back ? back : 0;
    }
    return 0;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace kelo::text
