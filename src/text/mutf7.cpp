/*
 * Converts names between UTF-8 and modified UTF-7, the form IMAP uses for mailbox names. Printable
 * ASCII passes through, and other text travels as UTF-16 units in Base64 between "&" and "-". The
 * encoder collects units until a printable character or the end flushes them; the decoder reverses
 * this and returns nothing for a malformed name.
 */
#include "text/mutf7.h"

#include <cstdint>
#include <vector>

#include "text/utf8.h"

namespace kelo::text {
namespace {

// The last character is "," where standard Base64 has "/".
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int alphabet_index(char c) {
    auto i = kAlphabet.find(c);
    return i == std::string_view::npos ? -1 : static_cast<int>(i);
}

bool is_direct(char32_t cp) { return cp >= 0x20 && cp <= 0x7e; }

// Decodes one UTF-8 scalar value at `i`; an invalid byte gives U+FFFD and
// is skipped alone.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    auto lead = static_cast<unsigned char>(s[i]);
    std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // The length is compared with what remains first, because substr would silently shorten the
    // slice and the reads below rely on n bytes.
    if (n == 0 || n > s.size() - i || !is_valid_utf8(s.substr(i, n))) {
        ++i;
        return 0xFFFD;
    }
    auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
    char32_t cp = n == 1   ? b(0)
                  : n == 2 ? ((b(0) & 0x1F) << 6) | (b(1) & 0x3F)
                  : n == 3 ? ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)
                           : ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    i += n;
    return cp;
}

void flush_run(std::string& out, std::vector<std::uint16_t>& units) {
    if (units.empty()) return;
    out += '&';
    std::uint32_t acc = 0;
    int bits = 0;
    for (auto u : units) {
        // Fewer than six bits remain from the previous unit, so at most 21 are pending and 32 are
        // enough. Older bits pushed upwards are masked off.
        acc = (acc << 16) | u;
        bits += 16;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(acc >> bits) & 0x3F];
        }
    }
    // Fills the last group with zeros on the right. "é" is 00E9: groups 0 and 14 leave 1001, which
    // becomes 100100 (36), giving "&AOk-".
    if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 0x3F];
    out += '-';
    units.clear();
}

}  // namespace

std::string encode_mutf7(std::string_view utf8) {
    std::string out;
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = next_scalar(utf8, i);
        if (is_direct(cp)) {
            // Pending units come earlier in the text, so they must be written before this
            // character. Neighbouring non-ASCII characters thus share one run.
            flush_run(out, units);
            out += static_cast<char>(cp);
            // A bare "&" would open a run, so a literal one is written "&-".
            if (cp == '&') out += '-';
            continue;
        }
        // Values beyond 16 bits are split into a surrogate pair: U+1F600 leaves F600, which gives
        // D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(static_cast<std::uint16_t>(cp));
        }
    }
    flush_run(out, units);
    return out;
}

std::optional<std::string> decode_mutf7(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        char c = name[i];
        if (!is_direct(static_cast<unsigned char>(c))) return std::nullopt;
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        // "-" is not in the alphabet, so the first one closes the run; a run left open is refused.
        auto end = name.find('-', i + 1);
        if (end == std::string_view::npos) return std::nullopt;
        if (end == i + 1) {
            out += '&';
            i = end + 1;
            continue;
        }
        std::uint32_t acc = 0;
        int bits = 0;
        std::vector<std::uint16_t> units;
        for (std::size_t k = i + 1; k < end; ++k) {
            int v = alphabet_index(name[k]);
            if (v < 0) return std::nullopt;
            acc = (acc << 6) | static_cast<std::uint32_t>(v);
            bits += 6;
            // A unit is complete once 16 bits are in. "AOk" gives 18 bits with value 932: 932 >> 2
            // is 233 (00E9), and two zero bits are left over.
            if (bits >= 16) {
                bits -= 16;
                units.push_back(static_cast<std::uint16_t>((acc >> bits) & 0xFFFF));
            }
        }
        // Leftover bits must be fewer than six and all zero.
        if (bits >= 6 || (acc & ((1u << bits) - 1)) != 0 || units.empty()) return std::nullopt;
        for (std::size_t k = 0; k < units.size(); ++k) {
            char32_t u = units[k];
            if (u >= 0xD800 && u <= 0xDBFF) {
                if (k + 1 >= units.size() || units[k + 1] < 0xDC00 || units[k + 1] > 0xDFFF) return std::nullopt;
                // Undoes the encoder's split, and ++k consumes the low half so the loop does not
                // meet it again.
                u = 0x10000 + ((u - 0xD800) << 10) + (units[++k] - 0xDC00);
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                // A low half that no high half precedes is refused.
                return std::nullopt;
            } else if (is_direct(u)) {
                return std::nullopt;  // printable ASCII must stand for itself
            }
            append_utf8(out, u);
        }
        i = end + 1;
    }
    return out;
}

}  // namespace kelo::text
