#pragma once
// The one redaction helper for diagnostics and error texts: credentials are
// replaced by "[credencial omitida]", long bodies are cut with "[truncado]",
// and URLs are shown without their query.
#include <cstddef>
#include <string>
#include <string_view>

namespace kelo::text {

inline constexpr std::string_view kRedacted = "[credencial omitida]";
inline constexpr std::string_view kTruncated = "[truncado]";

// True for a JSON key, form field or header name that holds a credential
// (access_token, refreshToken, password, client_secret, api_key,
// Authorization, Cookie, ...). Case, '_' and '-' are ignored.
bool is_sensitive_key(std::string_view name);

// `text` with every credential replaced by "[credencial omitida]":
// - the value after "Bearer " (any letter case);
// - the value of a sensitive key written as JSON ("key": "value" or a bare
//   scalar), as a form or query field (key=value) or as a header
//   (Key: value, up to the end of the line);
// - anything shaped like a JWT (three base64url parts, the first "eyJ...").
std::string redact(std::string_view text);

// `text` with every occurrence of `secret`, found from left to right without
// overlap, replaced by "[credencial omitida]"; unchanged when `secret` is
// empty. For a credential the caller knows (a session token).
std::string redact_exact(std::string_view text, std::string_view secret);

// `text` cut to at most `max_bytes` (at a character boundary) followed by
// " [truncado]" when it is longer; unchanged otherwise.
std::string truncate_for_log(std::string_view text, std::size_t max_bytes);

// The longest part of an input that an error text quotes: an argument, a
// name or a URL of any size gives an error text of bounded size.
inline constexpr std::size_t kQuotedInputBytes = 256;

// truncate_for_log(text, kQuotedInputBytes): the form of an input quoted in
// an error text.
std::string quote_input(std::string_view text);

// redact() and then truncate_for_log(): the form for logging a body.
std::string redact_body(std::string_view text, std::size_t max_bytes = 2048);

// `url` without its query and fragment, and with any user:password@ part
// replaced by "[credencial omitida]@", for diagnostics; cut as quote_input
// cuts.
std::string url_for_log(std::string_view url);

}  // namespace kelo::text
