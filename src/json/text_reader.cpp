/*
 * Reads JSON text in place through one cursor, pos_, without building a tree. Callers peek at the
 * next character, then call the matching reader; containers are walked with begin_object or
 * begin_array followed by next_key or next_element until it returns 0. The first error is kept
 * with its position in failed_ and error_, and later reads fail at once. depth_ and a flag per
 * level track the open containers and whether a comma is due.
 */
#include "json/text_reader.h"

#include "json/errors.h"
#include "text/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace kelo::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void TextReader::skip_ws() {
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
        ++pos_;
    }
}

// Gives '\0' at the end of the text. A zero byte in the text looks the same, so callers that must
// tell them apart compare pos_ with the size.
char TextReader::peek() {
    skip_ws();
    return pos_ < text_.size() ? text_[pos_] : '\0';
}

// Returns false so that callers can return its result directly. A later message does not replace
// the first, which is nearest the cause.
bool TextReader::fail(std::string_view message) {
    if (failed_) return false;
    failed_ = true;
    std::size_t line = 1 + static_cast<std::size_t>(std::count(text_.begin(), text_.begin() + pos_, '\n'));
    auto nl = text_.substr(0, pos_).rfind('\n');
    std::size_t column = nl == std::string_view::npos ? pos_ : pos_ - nl - 1;
    error_ = fmt::format("{} at line {} column {}", message, line, column);
    return false;
}

bool TextReader::syntax(std::string_view message) { return fail(message); }

// Called after the outermost value; only white space may follow it.
bool TextReader::expect_end() {
    if (failed_) return false;
    skip_ws();
    if (pos_ != text_.size()) return syntax("trailing characters");
    return true;
}

bool TextReader::read_hex4(std::uint32_t& v) {
    v = 0;
    for (int k = 0; k < 4; ++k) {
        if (pos_ >= text_.size()) return syntax("EOF while parsing a string");
        int h = hex_value(text_[pos_]);
        if (h < 0) return syntax("invalid escape");
        // Four digits build the code unit from the left: "00e9" goes 0, 0, 14, 14 * 16 + 9 = 233.
        v = v * 16 + static_cast<std::uint32_t>(h);
        ++pos_;
    }
    return true;
}

bool TextReader::read_escape(std::string& out) {
    // The cursor is after the backslash.
    if (pos_ >= text_.size()) return syntax("EOF while parsing a string");
    char c = text_[pos_++];
    switch (c) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: return syntax("invalid escape");
    }
    std::uint32_t cp = 0;
    if (!read_hex4(cp)) return false;
    // A low surrogate is valid only as the second half of a pair, which is read below.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return syntax("invalid unicode code point");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            return syntax("lone leading surrogate in hex escape");
        }
        pos_ += 2;
        std::uint32_t low = 0;
        if (!read_hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return syntax("lone leading surrogate in hex escape");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    text::append_utf8(out, static_cast<char32_t>(cp));
    return true;
}

bool TextReader::scan_string(std::string& buf, std::string_view& view) {
    // The cursor is at the opening quote. Without escapes the result is a
    // view into the text; with escapes it is built in `buf`.
    ++pos_;
    bool escaped = false;
    std::size_t start = pos_;
    for (;;) {
        std::size_t run = pos_;
        // Gathers the bits of the run's bytes, so a run of pure ASCII skips the UTF-8 check.
        unsigned char high = 0;
        while (pos_ < text_.size()) {
            auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            high |= c;
            ++pos_;
        }
        std::string_view piece = text_.substr(run, pos_ - run);
        // Runs break only at ASCII bytes, which never occur inside a multi-byte character, so
        // checking each run by itself splits no valid character.
        if ((high & 0x80) && !text::is_valid_utf8(piece)) {
            // The error is placed at the start of the run, not at the bad byte.
            pos_ = run;
            return syntax("invalid unicode code point");
        }
        if (escaped) buf.append(piece);
        if (pos_ >= text_.size()) return syntax("EOF while parsing a string");
        char c = text_[pos_];
        if (c == '"') {
            view = escaped ? std::string_view(buf) : text_.substr(start, pos_ - start);
            ++pos_;
            return true;
        }
        if (c != '\\') return syntax("control character (\\u0000-\\u001F) found while parsing a string");
        // The first escape copies all the text before it into `buf`; later runs are appended
        // above. `buf` is overwritten here, so a view made from it earlier is no longer valid.
        if (!escaped) {
            escaped = true;
            buf.assign(text_.substr(start, pos_ - start));
        }
        ++pos_;
        if (!read_escape(buf)) return false;
    }
}

// The cursor must already be on the opening quote: scan_string steps over that character without
// testing it, and no white space is skipped here.
bool TextReader::read_string(std::string& out) {
    if (failed_) return false;
    std::string_view view;
    if (!scan_string(out, view)) return false;
    if (view.data() != out.data()) out.assign(view);  // no escapes: still a view of the text
    return true;
}

bool TextReader::read_number(Number& out) {
    if (failed_) return false;
    std::size_t start = pos_;
    bool negative = false;
    if (pos_ < text_.size() && text_[pos_] == '-') {
        negative = true;
        ++pos_;
    }
    if (pos_ >= text_.size()) return syntax("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return syntax("invalid number");
    std::size_t digits = pos_;
    // A leading zero stands alone as the integer part; a digit after it is refused further down.
    if (text_[pos_] == '0') {
        ++pos_;
    } else {
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    std::size_t digits_end = pos_;
    // Set by an exponent as well as by a point, so 1e2 is Floating although its value is whole.
    bool fraction = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        fraction = true;
        ++pos_;
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) return syntax("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        fraction = true;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) return syntax("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && is_digit(text_[pos_])) return syntax("invalid number");  // "01"
    if (!fraction) {
        std::uint64_t magnitude = 0;
        bool overflow = false;
        for (std::size_t k = digits; k < digits_end; ++k) {
            auto d = static_cast<std::uint64_t>(text_[k] - '0');
            // Tests before multiplying, so the sum can't wrap. At 1844674407370955161 a next digit
            // of 5 gives exactly the 64-bit maximum and passes, while 6 is an overflow.
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                overflow = true;
                break;
            }
            magnitude = magnitude * 10 + d;
        }
        if (!overflow && !negative) {
            out = Number{Number::UnsignedInt, magnitude, 0, 0};
            return true;
        }
        // The lowest int64 has a magnitude of 2^63, one more than the highest int64, so it can't
        // be made by negating and gets its own case. -9223372036854775809 goes on to floating
        // point.
        constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
        if (!overflow && magnitude <= kMinMagnitude) {
            std::int64_t v = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                        : -static_cast<std::int64_t>(magnitude);
            out = Number{Number::SignedInt, 0, v, 0};
            return true;
        }
    }
    // Fractions, exponents and integers beyond 64 bits are floating point.
    double v = 0;
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    // Parses from the sign on, and does not depend on the locale.
    auto r = std::from_chars(first, last, v);
    if (r.ec == std::errc::result_out_of_range) {
        // Overflow keeps the sign; underflow is a zero.
        bool big = false;
        auto e = std::find_if(first, last, [](char c) { return c == 'e' || c == 'E'; });
        // from_chars gives the same error for too large and too small and leaves v alone, so the
        // exponent's sign decides: 1e400 becomes infinity, -1e-400 becomes -0.0.
        big = e == last || e + 1 == last || e[1] != '-';
        v = big ? (negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity())
                : (negative ? -0.0 : 0.0);
    }
    out = Number{Number::Floating, 0, 0, v};
    return true;
}

// Looks only at the word's own letters. In "nullx" the x is left for the next read, which finds it
// where a comma, a closing bracket or the end should be.
bool TextReader::read_literal(std::string_view word) {
    for (char w : word) {
        if (pos_ >= text_.size()) return syntax("EOF while parsing a value");
        if (text_[pos_] != w) return syntax("expected ident");
        ++pos_;
    }
    return true;
}

bool TextReader::read_bool(bool& out) {
    if (failed_) return false;
    // Anything but a 't' is tried as "false", so another kind of value fails at its first letter.
    out = peek() == 't';
    return read_literal(out ? "true" : "false");
}

bool TextReader::read_null() {
    if (failed_) return false;
    // Called only to skip white space.
    peek();
    return read_literal("null");
}

bool TextReader::enter() {
    // Checked before the level is opened, so skip_value, which recurses through here, has bounded
    // recursion too.
    if (depth_ >= kMaxRecordDepth) return syntax("recursion limit exceeded");
    ++depth_;
    ++pos_;
    // Must follow the increment: the flag belongs to the new level, and the outer level's flag has
    // to survive until this one closes.
    set_first(depth_, true);
    return true;
}

bool TextReader::begin_object() {
    if (failed_) return false;
    if (peek() != '{') return type_error("a map");
    return enter();
}

bool TextReader::begin_array() {
    if (failed_) return false;
    if (peek() != '[') return type_error("a sequence");
    return enter();
}

// Returns 1 with the cursor after the colon, 0 once the closing brace is consumed, -1 on error.
// The key views the text or, if it had escapes, key_, which the next scan into key_ may overwrite.
// The caller must consume the value before calling again.
int TextReader::next_key(std::string_view& key) {
    if (failed_) return -1;
    skip_ws();
    // The comma operator records the error and then yields -1.
    if (pos_ >= text_.size()) return syntax("EOF while parsing an object"), -1;
    char c = text_[pos_];
    if (c == '}') {
        ++pos_;
        --depth_;
        return 0;
    }
    // No comma is due before the first key, so {,"a":1} falls through to the key check and is
    // refused there.
    if (!first_of(depth_)) {
        if (c != ',') return syntax("expected `,` or `}`"), -1;
        ++pos_;
        skip_ws();
        if (pos_ >= text_.size()) return syntax("EOF while parsing a value"), -1;
        c = text_[pos_];
        // A brace right after a comma is caught here, since the test above accepts one only where
        // no comma was consumed.
        if (c == '}') return syntax("trailing comma"), -1;
    }
    if (c != '"') return syntax("key must be a string"), -1;
    if (!scan_string(key_, key)) return -1;
    skip_ws();
    if (pos_ >= text_.size()) return syntax("EOF while parsing an object"), -1;
    if (text_[pos_] != ':') return syntax("expected `:`"), -1;
    ++pos_;
    set_first(depth_, false);
    return 1;
}

// Same results as next_key, but the cursor stops before the value and the value is not looked at:
// for [,1] this returns 1 and the value's reader refuses the comma.
int TextReader::next_element() {
    if (failed_) return -1;
    skip_ws();
    if (pos_ >= text_.size()) return syntax("EOF while parsing a list"), -1;
    char c = text_[pos_];
    if (c == ']') {
        ++pos_;
        --depth_;
        return 0;
    }
    if (!first_of(depth_)) {
        if (c != ',') return syntax("expected `,` or `]`"), -1;
        ++pos_;
        skip_ws();
        if (pos_ >= text_.size()) return syntax("EOF while parsing a value"), -1;
        if (text_[pos_] == ']') return syntax("trailing comma"), -1;
    }
    set_first(depth_, false);
    return 1;
}

// Checks the syntax of what it passes over, so an ignored member must still be valid JSON. Strings
// are scanned into key_, which can invalidate a key obtained from next_key.
bool TextReader::skip_value() {
    if (failed_) return false;
    char c = peek();
    switch (c) {
        case '"': {
            std::string_view ignored;
            return scan_string(key_, ignored);
        }
        case '{': {
            if (!enter()) return false;
            std::string_view key;
            int k;
            while ((k = next_key(key)) == 1) {
                if (!skip_value()) return false;
            }
            // 0 means the closing brace was consumed; -1 means the error is already recorded.
            return k == 0;
        }
        case '[': {
            if (!enter()) return false;
            int k;
            while ((k = next_element()) == 1) {
                if (!skip_value()) return false;
            }
            return k == 0;
        }
        case 't': return read_literal("true");
        case 'f': return read_literal("false");
        case 'n': return read_literal("null");
        default: break;
    }
    if (c == '-' || is_digit(c)) {
        Number n;
        return read_number(n);
    }
    // peek gives '\0' both at the end and for a zero byte; the position tells which message fits.
    if (pos_ >= text_.size()) return syntax("EOF while parsing a value");
    return syntax("expected value");
}

// Names the value for a type error. Scalars are consumed, so the error is placed after them; for a
// container the cursor stays on its bracket.
bool TextReader::describe_value(std::string& found) {
    char c = peek();
    switch (c) {
        case 'n': found = "null"; return read_literal("null");
        case 't': found = "boolean `true`"; return read_literal("true");
        case 'f': found = "boolean `false`"; return read_literal("false");
        case '"': {
            std::string_view s;
            if (!scan_string(key_, s)) return false;
            found = describe_string(s);
            return true;
        }
        case '[': found = "sequence"; return true;
        case '{': found = "map"; return true;
        default: break;
    }
    if (c == '-' || is_digit(c)) {
        Number n;
        // The number is read in full, so its kind and value can be named; a malformed one gives a
        // syntax error instead.
        if (!read_number(n)) return false;
        switch (n.kind) {
            case Number::UnsignedInt: found = describe_integer(n.u); break;
            case Number::SignedInt: found = describe_integer(n.i); break;
            case Number::Floating: found = describe_float(n.f); break;
        }
        return true;
    }
    if (pos_ >= text_.size()) return syntax("EOF while parsing a value");
    return syntax("expected value");
}

bool TextReader::type_error(std::string_view expected) {
    if (failed_) return false;
    std::string found;
    // If the value itself is malformed, its syntax error stands and no type error is made.
    if (!describe_value(found)) return false;
    return fail(invalid_type(found, expected));
}

}  // namespace kelo::json
