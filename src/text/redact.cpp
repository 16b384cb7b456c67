#include "text/redact.h"

#include <array>

#include "text/ascii.h"
#include "text/utf8.h"

namespace kelo::text {
namespace {

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_token_char(char c) { return is_word_char(c) || c == '.' || c == '~' || c == '+' || c == '/' || c == '='; }

std::size_t skip_blanks(std::string_view s, std::size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i;
}

// End of a JSON string whose opening quote is at `i` (one past the closing
// quote, or the end of the text when it never closes).
std::size_t json_string_end(std::string_view s, std::size_t i) {
    for (std::size_t k = i + 1; k < s.size(); ++k) {
        if (s[k] == '\\') {
            ++k;
        } else if (s[k] == '"') {
            return k + 1;
        }
    }
    return s.size();
}

// A JWT starting at `i` with its first part "eyJ...": the end of its third
// part, or 0 when the text there is no JWT.
std::size_t jwt_end(std::string_view s, std::size_t i, std::size_t first_end) {
    if (s.substr(i, 3) != "eyJ" || first_end >= s.size() || s[first_end] != '.') return 0;
    std::size_t k = first_end + 1;
    std::size_t second = k;
    while (k < s.size() && is_word_char(s[k])) ++k;
    if (k == second || k >= s.size() || s[k] != '.') return 0;
    ++k;
    while (k < s.size() && is_word_char(s[k])) ++k;
    return k;
}

// The value of a sensitive key: where it starts and ends, given the position
// right after the key's separator. `header` values run to the end of the line.
std::size_t value_end(std::string_view s, std::size_t k, bool header) {
    if (k < s.size() && s[k] == '"') return json_string_end(s, k);
    std::size_t e = k;
    if (header) {
        while (e < s.size() && s[e] != '\r' && s[e] != '\n') ++e;
        return e;
    }
    static constexpr std::string_view stops = "&,;}] \t\r\n\"'<>#";
    while (e < s.size() && stops.find(s[e]) == std::string_view::npos) ++e;
    return e;
}

}  // namespace

bool is_sensitive_key(std::string_view name) {
    std::string n;
    n.reserve(name.size());
    for (char c : name)
        if (c != '_' && c != '-') n.push_back(ascii_lower(c));
    static constexpr std::array<std::string_view, 12> exact = {
        "jwt",       "apikey",       "xapikey",    "authorization",   "proxyauthorization", "cookie",
        "setcookie", "codeverifier", "privatekey", "clientassertion", "credential",         "credentials"};
    for (auto e : exact)
        if (n == e) return true;
    static constexpr std::array<std::string_view, 4> endings = {"token", "secret", "password", "passwd"};
    for (auto e : endings)
        if (n.size() >= e.size() && n.compare(n.size() - e.size(), e.size(), e) == 0) return true;
    return false;
}

std::string redact(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (!is_word_char(s[i]) || (i > 0 && is_word_char(s[i - 1]))) {
            out.push_back(s[i++]);
            continue;
        }
        std::size_t j = i;
        while (j < s.size() && is_word_char(s[j])) ++j;
        std::string_view word = s.substr(i, j - i);

        if (std::size_t e = jwt_end(s, i, j)) {
            out += kRedacted;
            i = e;
            continue;
        }
        if (iequals_ascii(word, "bearer")) {
            std::size_t k = skip_blanks(s, j);
            std::size_t e = k;
            while (e < s.size() && is_token_char(s[e])) ++e;
            if (k > j && e > k) {
                out.append(word).append(" ").append(kRedacted);
                i = e;
                continue;
            }
        }
        if (is_sensitive_key(word)) {
            bool quoted = i > 0 && s[i - 1] == '"' && j < s.size() && s[j] == '"';
            std::size_t k = skip_blanks(s, quoted ? j + 1 : j);
            if (k < s.size() && (s[k] == ':' || s[k] == '=')) {
                bool header = s[k] == ':' && !quoted;
                k = skip_blanks(s, k + 1);
                bool structured = k < s.size() && (s[k] == '{' || s[k] == '[');
                std::size_t e = structured ? k : value_end(s, k, header);
                if (e > k) {
                    out.append(s.substr(i, k - i));
                    if (s[k] == '"')
                        out.append("\"").append(kRedacted).append("\"");
                    else
                        out.append(kRedacted);
                    i = e;
                    continue;
                }
            }
        }
        out.append(word);
        i = j;
    }
    return out;
}

std::string truncate_for_log(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::string out(text.substr(0, utf8_prefix_length(text, max_bytes)));
    out.append(" ").append(kTruncated);
    return out;
}

std::string redact_body(std::string_view text, std::size_t max_bytes) {
    return truncate_for_log(redact(text), max_bytes);
}

std::string quote_input(std::string_view text) { return truncate_for_log(text, kQuotedInputBytes); }

std::string url_for_log(std::string_view url) {
    std::size_t cut = url.find_first_of("?#");
    std::string_view u = url.substr(0, cut);
    std::size_t scheme = u.find("://");
    if (scheme == std::string_view::npos) return quote_input(u);
    std::size_t auth_start = scheme + 3;
    std::size_t auth_end = u.find('/', auth_start);
    std::string_view authority =
        u.substr(auth_start, auth_end == std::string_view::npos ? u.npos : auth_end - auth_start);
    std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return quote_input(u);
    std::string out(u.substr(0, auth_start));
    out.append(kRedacted).append(u.substr(auth_start + at));
    return quote_input(out);
}

std::string redact_exact(std::string_view text, std::string_view secret) {
    if (secret.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(secret, from)) != std::string_view::npos; from = at + secret.size())
        out.append(text.substr(from, at - from)).append(kRedacted);
    out.append(text.substr(from));
    return out;
}

}  // namespace kelo::text
