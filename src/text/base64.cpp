/*
 * Converts bytes to Base64 text and back by moving bits through an integer, six at a time on the
 * text side. Both directions choose between two alphabets, and the decoder uses tables computed
 * from the same strings that the encoder indexes, so the two cannot drift apart.
 */
#include "text/base64.h"

#include <array>
#include <cstdint>

namespace kelo::text {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps each byte value to its position in `alphabet`, or -1 when it is absent. Zero could not mark
// absence, since it is the value of "A".
constexpr std::array<int8_t, 256> reverse(std::string_view alphabet) {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    return t;
}

constexpr auto kStandardRev = reverse(kStandard);
constexpr auto kUrlRev = reverse(kUrl);

}  // namespace

std::string base64_encode(std::string_view in, Base64Alphabet alphabet, bool pad) {
    std::string_view a = alphabet == Base64Alphabet::Url ? kUrl : kStandard;
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(in[k])); };
    for (; i + 3 <= in.size(); i += 3) {
        uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        out += a[v & 63];
    }
    std::size_t rest = in.size() - i;
    // One byte fills two characters, its last two bits followed by four zeros: "A" (65) gives 16
    // and 16, so "QQ", then "==" if padded.
    if (rest == 1) {
        uint32_t v = byte(i) << 16;
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet) {
    const auto& rev = alphabet == Base64Alphabet::Url ? kUrlRev : kStandardRev;
    // Padding is removed only when it completes a multiple of four. In "QQ=" the sign stays and
    // fails the table look-up below.
    if (text.size() % 4 == 0 && !text.empty()) {
        std::size_t pads = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
        text.remove_suffix(pads);
    }
    // A single character left over holds six bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int8_t v = rev[static_cast<uint8_t>(c)];
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        // At most 13 bits are pending here, so older ones may shift out of acc unharmed. For
        // "QUI", the first two characters give 12 bits: 65 comes out and four bits wait for the
        // next.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace kelo::text
