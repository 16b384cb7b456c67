/*
 * Converts text to UTF-8 through GLib's iconv wrapper, or directly when the label already means
 * UTF-8 or names a charset iconv cannot open. Bad input does not stop either path from returning
 * text.
 */
#include "text/charset.h"

#include <glib.h>

#include <cerrno>
#include <string>

#include "text/utf8.h"

namespace kelo::text {
namespace {

std::string normalise_label(std::string_view label) {
    std::string s;
    for (char c : label) {
        // Blanks and quotes are dropped anywhere in the label, so a quoted parameter such as
        // "UTF-8" matches the names below.
        if (c == ' ' || c == '\t' || c == '"') continue;
        s.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    // Labels that web content means as windows-1252.
    if (s == "iso-8859-1" || s == "latin1" || s == "l1" || s == "iso8859-1" || s == "ascii" || s == "us-ascii" ||
        s == "cp1252" || s == "x-cp1252")
        return "windows-1252";
    return s;
}

bool is_utf8_label(const std::string& s) {
    return s.empty() || s == "utf-8" || s == "utf8" || s == "unicode-1-1-utf-8";
}

}  // namespace

std::string decode_to_utf8(std::string_view bytes, std::string_view label) {
    std::string name = normalise_label(label);
    if (!is_utf8_label(name)) {
        GIConv cd = g_iconv_open("UTF-8", name.c_str());
        if (cd != reinterpret_cast<GIConv>(-1)) {
            std::string out;
            out.reserve(bytes.size() + bytes.size() / 2 + 16);
            char* in = const_cast<char*>(bytes.data());
            gsize in_left = bytes.size();
            char buf[4096];
            while (in_left > 0) {
                char* o = buf;
                gsize o_left = sizeof buf;
                gsize r = g_iconv(cd, &in, &in_left, &o, &o_left);
                // Output made before an error is still valid, so it is appended before the result
                // is examined.
                out.append(buf, static_cast<std::size_t>(o - buf));
                if (r == static_cast<gsize>(-1)) {
                    // The buffer is full, not the input bad: g_iconv has advanced in and in_left,
                    // and the next round goes on from there with an empty buffer.
                    if (errno == E2BIG) continue;
                    // Invalid or truncated input: one replacement, skip a byte.
                    out += "\xEF\xBF\xBD";
                    // Skipping the byte guarantees progress; otherwise the same error would repeat
                    // forever.
                    ++in;
                    --in_left;
                }
            }
            g_iconv_close(cd);
            return out;
        }
    }
    std::string_view b = bytes;
    if (b.starts_with("\xEF\xBB\xBF")) b.remove_prefix(3);
    return utf8_lossy(b);
}

}  // namespace kelo::text
