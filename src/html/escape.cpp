#include "html/escape.h"

#include "text/utf8.h"

namespace kelo::html {

namespace {

// A code point that the parser replaces by U+FFFD when it reads it raw
// (though not when a character reference names it): controls other than
// tab, line feed and form feed, and the noncharacters.
bool replaced_when_read(char32_t cp) {
    if (cp < 0x20) return cp != '\t' && cp != '\n' && cp != '\f' && cp != '\r';
    if (cp >= 0x7F && cp <= 0x9F) return true;
    if (cp >= 0xFDD0 && cp <= 0xFDEF) return true;
    return (cp & 0xFFFE) == 0xFFFE;
}

}  // namespace

void append_escaped(std::string& out, std::string_view text, bool attribute) {
    if (!text::is_valid_utf8(text)) {
        // The parser gives broken UTF-8 for a numeric reference past any
        // code point ("&#x0cccccccccccca;"): the text is escaped as a parse
        // reads it, each invalid sequence as U+FFFD.
        append_escaped(out, text::utf8_lossy(text), attribute);
        return;
    }
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            switch (b) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"':
                    if (attribute)
                        out += "&quot;";
                    else
                        out += '"';
                    break;
                case '\r': out += "&#13;"; break;
                default:
                    if (replaced_when_read(b))
                        out += "\uFFFD";
                    else
                        out += static_cast<char>(b);
            }
            ++i;
            continue;
        }
        // Well-formed UTF-8 from here on.
        const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        if (i + n > text.size()) break;
        char32_t cp = b & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (replaced_when_read(cp))
            out += "\uFFFD";
        else
            out.append(text.substr(i, n));
        i += n;
    }
}

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text, false);
    return out;
}

}  // namespace kelo::html
