#include "text/percent.h"

#include "text/utf8.h"

namespace kelo::text {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

template <class Keep>
std::string encode(std::string_view in, Keep keep, bool plus_for_blank) {
    std::string out;
    out.reserve(in.size() + in.size() / 4);
    for (char ch : in) {
        auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            out += ch;
        } else if (plus_for_blank && c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string percent_encode_segment(std::string_view bytes) {
    if (bytes == "." || bytes == "..") return bytes.size() == 1 ? "%2E" : "%2E%2E";
    return encode(
        bytes, [](unsigned char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }, false);
}

std::string form_urlencode(std::string_view bytes) {
    return encode(
        bytes, [](unsigned char c) { return is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_'; }, true);
}

std::string form_urlencode(const FormPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        out += form_urlencode(name);
        out += '=';
        out += form_urlencode(value);
    }
    return out;
}

std::string append_query(std::string_view url, const FormPairs& pairs) {
    if (pairs.empty()) return std::string(url);
    std::size_t hash = url.find('#');
    std::string_view before = url.substr(0, hash);
    std::string out(before);
    std::size_t q = before.find('?');
    if (q == std::string_view::npos)
        out += '?';
    else if (q + 1 < before.size())
        out += '&';
    out += form_urlencode(pairs);
    if (hash != std::string_view::npos) out += url.substr(hash);
    return out;
}

std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        int hi = (in[i] == '%' && i + 2 < in.size()) ? hex_value(in[i + 1]) : -1;
        int lo = hi >= 0 ? hex_value(in[i + 2]) : -1;
        if (lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

FormPairs parse_form(std::string_view text) {
    FormPairs out;
    auto decode = [](std::string_view s) {
        std::string plus(s);
        for (char& c : plus)
            if (c == '+') c = ' ';
        return utf8_lossy(percent_decode(plus));
    };
    while (!text.empty()) {
        std::size_t amp = text.find('&');
        std::string_view piece = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (piece.empty()) continue;
        std::size_t eq = piece.find('=');
        out.emplace_back(decode(piece.substr(0, eq)), eq == std::string_view::npos ? "" : decode(piece.substr(eq + 1)));
    }
    return out;
}

}  // namespace kelo::text
