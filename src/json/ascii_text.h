#pragma once
// JSON text in ASCII only: every character from U+0080 on written as its
// \uXXXX escape (a pair of them above U+FFFF), which reads back as the same
// value. A web view holds a text with any other character in two bytes per
// character, and what it carries costs by the byte; ASCII text it holds in
// one.
#include <string>
#include <string_view>

namespace kelo::json {

// `text` (JSON text in UTF-8) with its non-ASCII characters escaped; a byte
// that begins no well-formed sequence becomes U+FFFD. Outside strings JSON
// text is ASCII already, so only the strings' characters change. A text that
// is ASCII already is returned as it is.
std::string ascii_json_text(std::string text);

// Appends UTF-8 text to a string in that ASCII form, piece by piece (a
// character may be cut between two pieces), for a writer that hands its
// text out as it goes. finish() ends a character left unfinished.
class AsciiAppender {
public:
    explicit AsciiAppender(std::string& out) : out_(out) {}
    void append(std::string_view bytes);
    void finish() { settle(true); }

private:
    void settle(bool final);
    void drop_pending(std::size_t n);

    std::string& out_;
    unsigned char pending_[4] = {};
    std::size_t pending_n_ = 0;
};

}  // namespace kelo::json
