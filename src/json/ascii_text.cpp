#include "json/ascii_text.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace kelo::json {
namespace {

void append_escape(std::string& out, std::uint32_t unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char esc[6] = {'\\', 'u', kHex[unit >> 12], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15], kHex[unit & 15]};
    out.append(esc, 6);
}

void append_code_point(std::string& out, std::uint32_t cp) {
    if (cp < 0x10000) return append_escape(out, cp);
    cp -= 0x10000;
    append_escape(out, 0xD800 + (cp >> 10));
    append_escape(out, 0xDC00 + (cp & 0x3FF));
}

// The code point of the well-formed UTF-8 sequence at text[i] (its first
// byte from 0x80 on) and its length; length 0 when there is none.
std::pair<std::uint32_t, std::size_t> decode(std::string_view text, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char c = b(0);
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || c > 0xF4 || i + n > text.size()) return {0, 0};
    std::uint32_t cp = c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, n};
}

// Whether `bytes` (its first byte from 0x80 on) can still become a
// character with more bytes: a lead byte, and only continuation bytes after
// it, fewer than it announces.
bool unfinished(std::string_view bytes) {
    const auto c = static_cast<unsigned char>(bytes[0]);
    const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || c > 0xF4 || bytes.size() >= n) return false;
    return std::all_of(bytes.begin() + 1, bytes.end(),
                       [](char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; });
}

}  // namespace

void AsciiAppender::append(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (pending_n_ == 0) {
            std::size_t run = i;
            while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
            out_.append(bytes.substr(i, run - i));
            i = run;
            if (i == bytes.size()) break;
        }
        pending_[pending_n_++] = static_cast<unsigned char>(bytes[i++]);
        settle(false);
    }
}

// Writes what the pending bytes make: a character once it is whole; U+FFFD
// for a first byte that begins none, the rest read again after it.
void AsciiAppender::settle(bool final) {
    while (pending_n_ > 0) {
        const std::string_view held(reinterpret_cast<const char*>(pending_), pending_n_);
        if (static_cast<unsigned char>(held[0]) < 0x80) {
            out_ += held[0];
            drop_pending(1);
            continue;
        }
        if (auto [cp, n] = decode(held, 0); n) {
            append_code_point(out_, cp);
            drop_pending(n);
            continue;
        }
        if (!final && unfinished(held)) return;
        append_code_point(out_, 0xFFFD);
        drop_pending(1);
    }
}

void AsciiAppender::drop_pending(std::size_t n) {
    std::copy(pending_ + n, pending_ + pending_n_, pending_);
    pending_n_ -= n;
}

std::string ascii_json_text(std::string text) {
    auto first = std::find_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (first == text.end()) return text;
    // Reserved for the longest it can be (a byte of a sequence of two or
    // more takes at most six, or five more): grown by doubling, a large text
    // would be held three times over at the last step.
    const auto high = static_cast<std::size_t>(
        std::count_if(first, text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
    std::string out;
    out.reserve(text.size() + 5 * high);
    AsciiAppender ascii(out);
    ascii.append(text);
    ascii.finish();
    return out;
}

}  // namespace kelo::json
