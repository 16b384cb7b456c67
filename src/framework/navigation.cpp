/*
 * Decides whether navigation to an address is allowed, flags refused addresses with web, mail or
 * phone schemes as external, and picks a MIME type from a path's ending. The functions keep no
 * state between calls.
 */
#include <algorithm>
#include <cctype>
#include <string>

#include "framework/window.h"

namespace kelo::fw {

static std::string lower_scheme(std::string_view uri) {
    auto colon = uri.find(':');
    if (colon == std::string_view::npos) return {};
    std::string s(uri.substr(0, colon));
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool navigation_allowed(std::string_view uri, bool& external) {
    external = false;
    // The slash keeps out an address that merely begins with the origin's text, such as the origin
    // followed by ".example".
    std::string prefix = std::string(kAppOrigin) + "/";
    if (uri == kAppOrigin || uri.starts_with(prefix)) return true;
    // The inline document of a frame with srcdoc: it loads nothing itself.
    if (uri == "about:srcdoc") return true;
    std::string scheme = lower_scheme(uri);
    external = scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
    return false;
}

std::string mime_type_for(std::string_view path) {
    struct M {
        std::string_view ext, type;
    };
    static constexpr M table[] = {
        {".html", "text/html"},       {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},         {".wasm", "application/wasm"}, {".json", "application/json"},
        {".svg", "image/svg+xml"},    {".png", "image/png"},         {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},      {".gif", "image/gif"},         {".webp", "image/webp"},
        {".ico", "image/x-icon"},     {".woff", "font/woff"},        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},         {".txt", "text/plain"},        {".ts", "text/plain"},
        {".map", "application/json"},
    };
    // The match is case-sensitive: "a.png" gives image/png, but "A.PNG" falls through to the
    // default below.
    for (auto& m : table)
        if (path.ends_with(m.ext)) return std::string(m.type);
    return "application/octet-stream";
}

}  // namespace kelo::fw
