/*
 * Builds the values a browser sign-in sends and opens the finished address. The tokens and the
 * challenge come out in the URL-safe Base64 alphabet, while url_with_query() escapes values byte
 * by byte.
 */
#include "signin/signin_helpers.h"

#include <fmt/format.h>

#include "platform/random.h"
#include "text/base64.h"
#include "text/sha256.h"

namespace kelo::signin {

std::string random_url_token(std::size_t bytes) { return platform::random_base64url(bytes); }

std::string pkce_challenge_s256(std::string_view verifier) {
    const auto digest = text::sha256(verifier);
    // Encodes the raw digest bytes rather than their hexadecimal text, without the "=" padding.
    return text::base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
                               text::Base64Alphabet::Url, false);
}

std::string url_with_query(std::string_view url, const std::vector<std::pair<std::string, std::string>>& pairs) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out(url);
    char sep = '?';
    for (const auto& [key, value] : pairs) {
        out += sep;
        sep = '&';
        out += key;
        out += '=';
        // The unsigned type keeps c >> 4 between 0 and 15 for bytes from 128 up; a negative char
        // would index outside kHex. "é" (bytes C3 A9) becomes %C3%A9.
        for (unsigned char c : value) {
            bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_' || c == '~';
            if (keep) {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            }
        }
    }
    return out;
}

Result<void> open_in_browser(platform::Opener& opener, const std::string& url) {
    auto r = opener.open_url(url);
    if (!r) return fail(fmt::format("Não consegui abrir o navegador ({}).", r.error()));
    return {};
}

}  // namespace kelo::signin
