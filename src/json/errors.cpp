/*
 * Builds the wording of JSON read errors as plain strings; nothing here throws on its own account
 * or keeps state between calls. An error text is put together in two steps: the describe functions
 * name the value that was found, the struct expectation functions name what was wanted, and the
 * invalid_* functions join such phrases without escaping or shortening them. Quoting therefore has
 * to happen before the join, as describe_string does.
 */
#include "json/errors.h"

#include <fmt/format.h>

#include <cmath>

#include "text/redact.h"

namespace kelo::json {

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

// The list's form follows its length: one name gives `a`, two give `a` or `b`, three give one of
// `a`, `b`, `c`. Only `name` passes through quote_input; the accepted names are inserted as they
// stand.
std::string unknown_variant(std::string_view name, std::span<const std::string_view> accepted) {
    std::string list;
    if (accepted.size() == 1) {
        list = fmt::format("`{}`", accepted[0]);
    } else if (accepted.size() == 2) {
        list = fmt::format("`{}` or `{}`", accepted[0], accepted[1]);
    } else {
        list = "one of ";
        for (std::size_t i = 0; i < accepted.size(); ++i) {
            if (i > 0) list += ", ";
            list += fmt::format("`{}`", accepted[i]);
        }
    }
    return fmt::format("unknown variant `{}`, expected {}", text::quote_input(name), list);
}

std::string describe_string(std::string_view s) {
    std::string out = "string \"";
    // Unsigned, so that bytes from 0x80 up, as in multi-byte UTF-8, do not compare as negative and
    // fall under the control character test below.
    for (unsigned char c : text::quote_input(s)) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

// The whole value is serialised before the cut, so the cost follows the size of `v`, not
// `max_bytes`. dump() throws if a string in it is not valid UTF-8.
std::string quoted_json(const nlohmann::json& v, std::size_t max_bytes) {
    return text::truncate_for_log(v.dump(), max_bytes);
}

std::string describe_integer(std::uint64_t v) { return fmt::format("integer `{}`", v); }

std::string describe_integer(std::int64_t v) { return fmt::format("integer `{}`", v); }

std::string describe_float(double v) {
    std::string text;
    if (std::isnan(v)) {
        text = "NaN";
    } else if (std::isinf(v)) {
        text = v < 0 ? "-inf" : "inf";
    } else {
        // Shortest form that reads back, with ".0" on whole numbers and the
        // exponent written as in "1e20" / "1.5e-7".
        text = fmt::format("{}", v);
        // fmt writes 1e20 as "1e+20" and 1.5e-7 as "1.5e-07"; the plus sign and the padding zero
        // are dropped here, a minus sign is put back.
        auto e = text.find('e');
        if (e != std::string::npos) {
            std::string mantissa = text.substr(0, e);
            std::string exponent = text.substr(e + 1);
            bool negative = !exponent.empty() && exponent[0] == '-';
            if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
            while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
            text = mantissa + "e" + (negative ? "-" : "") + exponent;
        } else if (text.find('.') == std::string::npos) {
            // Keeps a whole float distinct from an integer: 3.0 formats as "3" and becomes "3.0".
            text += ".0";
        }
    }
    return fmt::format("floating point `{}`", text);
}

// Scalars are shown with their value, containers and binary only by kind, so a large array cannot
// swell the message.
std::string describe(const nlohmann::json& v) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
        case T::null: return "null";
        case T::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case T::number_unsigned: return describe_integer(v.get<std::uint64_t>());
        case T::number_integer: return describe_integer(v.get<std::int64_t>());
        case T::number_float: return describe_float(v.get<double>());
        case T::string: return describe_string(v.get_ref<const std::string&>());
        case T::array: return "sequence";
        case T::object: return "map";
        case T::binary: return "byte array";
        case T::discarded: break;
    }
    // Reached for a discarded value, which is worded like null.
    return "null";
}

std::string struct_expectation(std::string_view name) { return fmt::format("struct {}", name); }

std::string struct_length_expectation(std::string_view name, std::size_t fields) {
    return fmt::format("struct {} with {} elements", name, fields);
}

}  // namespace kelo::json
