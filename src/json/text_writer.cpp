#include "json/text_writer.h"

#include "text/utf8.h"

namespace kelo::json {

namespace {

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Flushes the plain stretch from `run` up to this byte; the next stretch starts after it.
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                out.append(esc, 6);
            }
        }
    }
    out.append(text.data() + run, text.size() - run);
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
    out += '"';
    if (text::is_valid_utf8(text)) {
        append_escaped(out, text);
    } else {
        append_escaped(out, text::utf8_lossy(text));
    }
    out += '"';
}

std::size_t string_text_size(std::string_view text) {
    // Recurses once at most, as the repaired copy passes the test.
    if (!text::is_valid_utf8(text)) return string_text_size(text::utf8_lossy(text));
    std::size_t size = text.size() + 2;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        const bool short_escape =
            c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t';
        // The byte itself is already in text.size(), so only the extra is added: a newline gives 2
        // + 1 + 1 = 4 with its quotes.
        size += short_escape ? 1 : 5;
    }
    return size;
}

std::string valid_utf8(std::string_view text) { return text::utf8_lossy(text); }

}  // namespace kelo::json
