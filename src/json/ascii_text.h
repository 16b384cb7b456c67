#pragma once
// JSON text in ASCII only: every character from U+0080 on written as its
// \uXXXX escape (a pair of them above U+FFFF), which reads back as the same
// value. A web view holds a text with any other character in two bytes per
// character, and what it carries costs by the byte; ASCII text it holds in
// one.
#include <string>

namespace kelo::json {

// `text` (JSON text in UTF-8) with its non-ASCII characters escaped; a byte
// that begins no well-formed sequence becomes U+FFFD. Outside strings JSON
// text is ASCII already, so only the strings' characters change. A text that
// is ASCII already is returned as it is.
std::string ascii_json_text(std::string text);

}  // namespace kelo::json
