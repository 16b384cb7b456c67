#pragma once
// A pull reader over JSON text for reading records straight from the text,
// so that a key given twice is seen (a parsed value keeps only one of them).
// It checks the whole JSON grammar: strings must be well-formed UTF-8 without
// raw control characters, escapes and surrogate pairs must be complete,
// nesting is limited to 128 levels. The first failure is kept in `error()`
// with its line and column; every method returns false once it has failed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelo::json {

class TextReader {
public:
    explicit TextReader(std::string_view text) : text_(text) {}

    struct Number {
        enum Kind { UnsignedInt, SignedInt, Floating } kind = UnsignedInt;
        std::uint64_t u = 0;
        std::int64_t i = 0;  // negative integers (and "-0")
        double f = 0;
    };

    // The next byte after white space, or '\0' at the end of the text.
    char peek();

    // Values. Each expects the value to start at the cursor (after white
    // space) and consumes it.
    bool read_string(std::string& out);
    bool read_number(Number& out);
    bool read_bool(bool& out);
    bool read_null();
    bool skip_value();

    // Objects: begin_object() consumes '{'; next_key() consumes the next key
    // and its ':' and returns 1, or consumes the closing '}' and returns 0;
    // -1 on failure. The key view stays valid until the next call.
    bool begin_object();
    int next_key(std::string_view& key);

    // Arrays: begin_array() consumes '['; next_element() returns 1 when an
    // element follows (the cursor is at it), 0 after consuming ']', -1 on
    // failure.
    bool begin_array();
    int next_element();

    // Consumes the value at the cursor and fails with "invalid type: <what
    // it is>, expected <expected>".
    bool type_error(std::string_view expected);
    // Fails with `message` (a reader error text without position).
    bool fail(std::string_view message);
    // Fails with `message` unless the rest of the text is white space.
    bool expect_end();

    // Byte offset of the cursor, and a view of the text between offsets.
    std::size_t offset() const { return pos_; }
    std::string_view slice(std::size_t from, std::size_t to) const { return text_.substr(from, to - from); }

    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }

private:
    // Lower than parse()'s kMaxDepth (json/parse.h): the records' own text
    // (the mail cache) nests a few levels, and a deeper value is no record.
    static constexpr int kMaxRecordDepth = 128;

    void skip_ws();
    bool syntax(std::string_view message);
    bool scan_string(std::string& buf, std::string_view& view);
    bool read_escape(std::string& out);
    bool read_hex4(std::uint32_t& v);
    bool read_literal(std::string_view word);
    bool enter();
    bool describe_value(std::string& found);

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    bool failed_ = false;
    std::string error_;
    std::string key_;
    // `first` flags of the open objects and arrays, innermost last.
    std::uint64_t first_bits_[3] = {0, 0, 0};
    bool first_of(int depth) const { return (first_bits_[depth / 64] >> (depth % 64)) & 1U; }
    void set_first(int depth, bool v) {
        auto bit = std::uint64_t{1} << (depth % 64);
        if (v) {
            first_bits_[depth / 64] |= bit;
        } else {
            first_bits_[depth / 64] &= ~bit;
        }
    }
};

}  // namespace kelo::json
