#pragma once
// Percent encoding for URLs and application/x-www-form-urlencoded text.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelo::text {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Every byte outside RFC 3986's unreserved set (A-Z a-z 0-9 - . _ ~) as %XX
// in upper case, and "." and ".." as "%2E" and "%2E%2E" so that they are not
// taken as dot segments: safe as one path segment or one query value.
std::string percent_encode_segment(std::string_view bytes);

// One name or value serialised as application/x-www-form-urlencoded (the URL
// Standard's byte serialiser: * - . _ and alphanumerics stay, a blank
// becomes '+', every other byte %XX).
std::string form_urlencode(std::string_view bytes);

// Pairs serialised as "name=value" joined by '&', in order.
std::string form_urlencode(const FormPairs& pairs);

// `url` with the pairs appended to its query (after any query already there,
// joined with '&'; before a fragment). No pairs: `url` unchanged.
std::string append_query(std::string_view url, const FormPairs& pairs);

// %XX sequences decoded into bytes; a '%' not followed by two hex digits
// stays as it is.
std::string percent_decode(std::string_view text);

// application/x-www-form-urlencoded text parsed into pairs ('+' is a blank,
// empty pieces skipped, a piece without '=' has an empty value). Names and
// values come out as UTF-8, invalid bytes replaced by U+FFFD.
FormPairs parse_form(std::string_view text);

}  // namespace kelo::text
