/*
 * Finds control characters by looking at one or two bytes, and the other functions walk the text
 * with that test.
 */
#include "text/control_chars.h"

namespace kelo::text {

// `at` must be less than s.size(), as s[at] is read unchecked.
std::size_t control_char_length(std::string_view s, std::size_t at) {
    const auto c = static_cast<unsigned char>(s[at]);
    if (c < 0x20 || c == 0x7F) return 1;
    // C2 85 is U+0085 and counts; C2 A0, a no-break space, does not, nor does a C2 that ends the
    // text.
    if (c == 0xC2 && at + 1 < s.size()) {
        const auto n = static_cast<unsigned char>(s[at + 1]);
        if (n >= 0x80 && n <= 0x9F) return 2;
    }
    return 0;
}

bool has_control_character(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (control_char_length(s, i) > 0) return true;
    return false;
}

std::string controls_to_blanks(std::string_view s, std::string_view also) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (std::size_t n = control_char_length(s, i)) {
            out += ' ';
            // Skipping both bytes of a C1 character makes it one blank, not two.
            i += n;
        } else {
            out += also.find(s[i]) != std::string_view::npos ? ' ' : s[i];
            ++i;
        }
    }
    return out;
}

}  // namespace kelo::text
