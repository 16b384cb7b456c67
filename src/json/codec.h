#pragma once
// How each kind of value is read and written. One Codec<T> per kind: texts,
// booleans, integers, optionals, lists, maps with text keys, enumerations,
// records (schema.h) and nlohmann::json values taken as they are. Each codec
// reads from a parsed value and from JSON text, writes compact text, and
// builds a JSON value (nlohmann::json: keys in ascending byte order;
// nlohmann::ordered_json: keys in field order). Records are read and written
// by walks over a table of their fields (see below), shared by all records.
// Use the functions of json/json.h, not these.
#include "json/errors.h"
#include "json/lookup.h"
#include "json/parse.h"
#include "json/schema.h"
#include "json/text_reader.h"
#include "json/text_writer.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelo::json::detail {

template <class T>
struct Codec;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Texts: JSON strings only.
template <>
struct Codec<std::string> {
    static constexpr std::string_view expected = "a string";

    static bool read(const nlohmann::json& v, std::string& out, std::string& err) {
        if (!v.is_string()) {
            err = invalid_type(describe(v), expected);
            return false;
        }
        out = v.get_ref<const std::string&>();
        return true;
    }
    static bool read(TextReader& r, std::string& out) {
        if (r.peek() != '"') return r.type_error(expected);
        return r.read_string(out);
    }
    static void write(std::string& out, const std::string& v) { append_string(out, v); }
    template <class J>
    static J value(const std::string& v) {
        return J(valid_utf8(v));
    }
};

// Booleans: true or false only.
template <>
struct Codec<bool> {
    static constexpr std::string_view expected = "a boolean";

    static bool read(const nlohmann::json& v, bool& out, std::string& err) {
        if (!v.is_boolean()) {
            err = invalid_type(describe(v), expected);
            return false;
        }
        out = v.get<bool>();
        return true;
    }
    static bool read(TextReader& r, bool& out) {
        char c = r.peek();
        if (c != 't' && c != 'f') return r.type_error(expected);
        return r.read_bool(out);
    }
    static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
    template <class J>
    static J value(bool v) {
        return J(v);
    }
};

template <class T>
constexpr std::string_view integer_name() {
    constexpr bool s = std::is_signed_v<T>;
    switch (sizeof(T)) {
        case 1: return s ? "i8" : "u8";
        case 2: return s ? "i16" : "u16";
        case 4: return s ? "i32" : "u32";
        default: return s ? "i64" : "u64";
    }
}

// Integers: whole JSON numbers within the type's range; no fraction, no
// exponent, no quotes.
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct Codec<T> {
    static constexpr std::string_view expected = integer_name<T>();
    using Lim = std::numeric_limits<T>;

    static bool from_unsigned(std::uint64_t u, T& out) {
        if (u > static_cast<std::uint64_t>(Lim::max())) return false;
        out = static_cast<T>(u);
        return true;
    }
    static bool from_signed(std::int64_t i, T& out) {
        if constexpr (std::is_signed_v<T>) {
            if (i < static_cast<std::int64_t>(Lim::min()) || i > static_cast<std::int64_t>(Lim::max())) return false;
        } else {
            if (i < 0 || static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(Lim::max())) return false;
        }
        out = static_cast<T>(i);
        return true;
    }

    static bool read(const nlohmann::json& v, T& out, std::string& err) {
        using V = nlohmann::json::value_t;
        switch (v.type()) {
            case V::number_unsigned: {
                auto u = v.get<std::uint64_t>();
                if (from_unsigned(u, out)) return true;
                err = invalid_value(describe_integer(u), expected);
                return false;
            }
            case V::number_integer: {
                auto i = v.get<std::int64_t>();
                if (from_signed(i, out)) return true;
                err = invalid_value(describe_integer(i), expected);
                return false;
            }
            default: err = invalid_type(describe(v), expected); return false;
        }
    }
    static bool read(TextReader& r, T& out) {
        char c = r.peek();
        if (c != '-' && (c < '0' || c > '9')) return r.type_error(expected);
        TextReader::Number n;
        if (!r.read_number(n)) return false;
        switch (n.kind) {
            case TextReader::Number::UnsignedInt:
                return from_unsigned(n.u, out) || r.fail(invalid_value(describe_integer(n.u), expected));
            case TextReader::Number::SignedInt:
                return from_signed(n.i, out) || r.fail(invalid_value(describe_integer(n.i), expected));
            case TextReader::Number::Floating: break;
        }
        return r.fail(invalid_type(describe_float(n.f), expected));
    }
    static void write(std::string& out, T v) { append_integer(out, v); }
    template <class J>
    static J value(T v) {
        if constexpr (std::is_signed_v<T>) {
            return J(static_cast<std::int64_t>(v));
        } else {
            return J(static_cast<std::uint64_t>(v));
        }
    }
};

// Optional values: null (or, in a record, a missing key) is empty.
template <class T>
struct Codec<std::optional<T>> {
    static bool read(const nlohmann::json& v, std::optional<T>& out, std::string& err) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        out.emplace();
        return Codec<T>::read(v, *out, err);
    }
    static bool read(TextReader& r, std::optional<T>& out) {
        if (r.peek() == 'n') {
            out.reset();
            return r.read_null();
        }
        out.emplace();
        return Codec<T>::read(r, *out);
    }
    static void write(std::string& out, const std::optional<T>& v) {
        if (v) {
            Codec<T>::write(out, *v);
        } else {
            out += "null";
        }
    }
    template <class J>
    static J value(const std::optional<T>& v) {
        return v ? Codec<T>::template value<J>(*v) : J(nullptr);
    }
};

// Lists: JSON arrays of the element.
template <class T>
struct Codec<std::vector<T>> {
    static_assert(!std::is_same_v<T, bool>, "std::vector<bool> is not a list of values");
    static constexpr std::string_view expected = "a sequence";

    static bool read(const nlohmann::json& v, std::vector<T>& out, std::string& err) {
        if (!v.is_array()) {
            err = invalid_type(describe(v), expected);
            return false;
        }
        out.clear();
        out.reserve(v.size());
        for (const auto& e : v) {
            if (!Codec<T>::read(e, out.emplace_back(), err)) return false;
        }
        return true;
    }
    static bool read(TextReader& r, std::vector<T>& out) {
        if (r.peek() != '[') return r.type_error(expected);
        if (!r.begin_array()) return false;
        out.clear();
        int k;
        while ((k = r.next_element()) == 1) {
            if (!Codec<T>::read(r, out.emplace_back())) return false;
        }
        return k == 0;
    }
    static void write(std::string& out, const std::vector<T>& v) {
        out += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out += ',';
            Codec<T>::write(out, v[i]);
        }
        out += ']';
    }
    template <class J>
    static J value(const std::vector<T>& v) {
        J arr = J::array();
        auto& elements = *arr.template get_ptr<typename J::array_t*>();
        elements.reserve(v.size());
        for (const auto& e : v) elements.push_back(Codec<T>::template value<J>(e));
        return arr;
    }
};

// Maps with text keys: JSON objects, written in ascending key order. In JSON
// text a key given twice is an error, as for a record's fields.
template <class T>
struct Codec<std::map<std::string, T>> {
    static constexpr std::string_view expected = "a map";

    static bool read(const nlohmann::json& v, std::map<std::string, T>& out, std::string& err) {
        if (!v.is_object()) {
            err = invalid_type(describe(v), expected);
            return false;
        }
        out.clear();
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!Codec<T>::read(it.value(), out[it.key()], err)) return false;
        }
        return true;
    }
    static bool read(TextReader& r, std::map<std::string, T>& out) {
        if (r.peek() != '{') return r.type_error(expected);
        if (!r.begin_object()) return false;
        out.clear();
        std::string_view key;
        int k;
        while ((k = r.next_key(key)) == 1) {
            auto [it, fresh] = out.try_emplace(std::string(key));
            if (!fresh) return r.fail(duplicate_field(key));
            if (!Codec<T>::read(r, it->second)) return false;
        }
        return k == 0;
    }
    static void write(std::string& out, const std::map<std::string, T>& v) {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : v) {
            if (!first) out += ',';
            first = false;
            append_string(out, key);
            out += ':';
            Codec<T>::write(out, value);
        }
        out += '}';
    }
    template <class J>
    static J value(const std::map<std::string, T>& v) {
        J obj = J::object();
        for (const auto& [key, value] : v) obj[valid_utf8(key)] = Codec<T>::template value<J>(value);
        return obj;
    }
};

// Enumerations: the variant name as a string, or an object whose one key is
// the name and whose value is null.
template <HasEnum E>
struct Codec<E> {
    static constexpr const auto& desc = enum_of<E>;

    static bool lookup(std::string_view name, E& out) {
        for (std::size_t i = 0; i < desc.size; ++i) {
            if (desc.names[i] == name) {
                out = static_cast<E>(i);
                return true;
            }
        }
        return false;
    }
    static std::string unknown(std::string_view name) { return unknown_variant(name, desc.names); }

    static bool read(const nlohmann::json& v, E& out, std::string& err) {
        if (v.is_string()) {
            const auto& name = v.get_ref<const std::string&>();
            if (lookup(name, out)) return true;
            err = unknown(name);
            return false;
        }
        if (!v.is_object()) {
            err = invalid_type(describe(v), kStringOrMap);
            return false;
        }
        if (v.size() != 1) {
            err = invalid_value("map", kSingleKeyMap);
            return false;
        }
        auto it = v.begin();
        if (!lookup(it.key(), out)) {
            err = unknown(it.key());
            return false;
        }
        if (!it.value().is_null()) {
            err = invalid_type(describe(it.value()), "unit");
            return false;
        }
        return true;
    }
    static bool read(TextReader& r, E& out) {
        char c = r.peek();
        if (c == '"') {
            std::string name;
            if (!r.read_string(name)) return false;
            return lookup(name, out) || r.fail(unknown(name));
        }
        if (c != '{') return r.type_error(kStringOrMap);
        if (!r.begin_object()) return false;
        std::string_view key;
        int k = r.next_key(key);
        if (k < 0) return false;
        if (k == 0) return r.fail(invalid_value("map", kSingleKeyMap));
        if (!lookup(key, out)) return r.fail(unknown(key));
        if (r.peek() != 'n') return r.type_error("unit");
        if (!r.read_null()) return false;
        k = r.next_key(key);
        if (k < 0) return false;
        if (k == 1) return r.fail(invalid_value("map", kSingleKeyMap));
        return true;
    }
    static void write(std::string& out, E v) {
        out += '"';
        out += desc.name(v);
        out += '"';
    }
    template <class J>
    static J value(E v) {
        return J(std::string(desc.name(v)));
    }
};

// Any JSON value, taken and given back as it is.
template <>
struct Codec<nlohmann::json> {
    static bool read(const nlohmann::json& v, nlohmann::json& out, std::string&) {
        out = v;
        return true;
    }
    static bool read(TextReader& r, nlohmann::json& out) {
        r.peek();
        std::size_t start = r.offset();
        if (!r.skip_value()) return false;
        auto parsed = kelo::json::parse(r.slice(start, r.offset()));
        if (!parsed) return r.fail(parsed.error());
        out = std::move(*parsed);
        return true;
    }
    static void write(std::string& out, const nlohmann::json& v) { out += dump_compact(v); }
    template <class J>
    static J value(const nlohmann::json& v) {
        return J(v);
    }
};

// ---- Records declared with json_record (schema.h)
//
// A record is read and written by walks over constant tables (the walks are
// in record_codec.cpp, compiled once for all records). Its field table holds
// one entry per field: the keys, the flags, and a small function that finds
// the field in a record. Beside it, one column per operation (reading a
// parsed value, reading text, writing text, building either kind of JSON
// value) holds each field's function for it, taken from Erased<V> of the
// field's type V. Those functions are made once per type and shared by every
// field of that type, and a column is made only where its operation is used:
// a record that is only written makes no reading code for its fields.

// The codec of one type behind untyped pointers to its values.
template <class V>
struct Erased {
    static bool read_value(const nlohmann::json& v, void* out, std::string& err) {
        return Codec<V>::read(v, *static_cast<V*>(out), err);
    }
    static bool read_text(TextReader& r, void* out) { return Codec<V>::read(r, *static_cast<V*>(out)); }
    static void write(std::string& out, const void* v) { Codec<V>::write(out, *static_cast<const V*>(v)); }
    template <class J>
    static J value(const void* v) {
        return Codec<V>::template value<J>(*static_cast<const V*>(v));
    }
    static bool empty(const void* v) { return !static_cast<const V*>(v)->has_value(); }
};

using ReadValueFn = bool (*)(const nlohmann::json& v, void* out, std::string& err);
using ReadTextFn = bool (*)(TextReader& r, void* out);
using WriteFn = void (*)(std::string& out, const void* v);
template <class J>
using ValueFn = J (*)(const void* v);

// One field of a record, as the walks see it.
struct FieldEntry {
    std::string_view key;
    std::string_view alias;     // a second key accepted on input, or empty
    void* (*at)(void* record);  // the field inside a record of its type
    bool nullable;              // a std::optional: missing is empty, null allowed
    bool defaulted;             // missing (or past the array's end) keeps R{}'s value
    bool null_default;          // null, too, keeps the default
    // Set for the fields declared omitted_when_empty: whether the optional is
    // empty, so that it is not written.
    bool (*empty)(const void* v);

    constexpr bool required() const { return !defaulted && !nullable; }
    constexpr bool matches(std::string_view k) const { return k == key || (!alias.empty() && k == alias); }
};

struct RecordTable {
    std::string_view name;
    const FieldEntry* fields;
    std::size_t size;
};

// The walks. `record` points to a record of the table's type, and each
// column holds one function per field of the table; the reading, writing and
// errors are those of json/json.h.
bool read_record(const nlohmann::json& v, void* record, const RecordTable& table, const ReadValueFn* read,
                 std::string& err);
bool read_record(TextReader& r, void* record, const RecordTable& table, const ReadTextFn* read);
void write_record(std::string& out, const void* record, const RecordTable& table, const WriteFn* write);
nlohmann::json record_value(const void* record, const RecordTable& table, const ValueFn<nlohmann::json>* value);
nlohmann::ordered_json record_ordered(const void* record, const RecordTable& table,
                                      const ValueFn<nlohmann::ordered_json>* value);

template <HasRecord T>
inline constexpr auto field_indices = std::make_index_sequence<std::remove_cvref_t<decltype(record_of<T>)>::size>{};

template <class T, std::size_t I>
using field_type_t = typename std::remove_cvref_t<decltype(std::get<I>(record_of<T>.fields))>::value_type;

template <class T, std::size_t I>
void* member_at(void* record) {
    constexpr auto member = std::get<I>(record_of<T>.fields).member;
    return &(static_cast<T*>(record)->*member);
}

template <class T, std::size_t I>
constexpr FieldEntry field_entry() {
    constexpr const auto& f = std::get<I>(record_of<T>.fields);
    using V = field_type_t<T, I>;
    FieldEntry e{.key = f.key,
                 .alias = f.alias,
                 .at = &member_at<T, I>,
                 .nullable = IsOptional<V>::value,
                 .defaulted = f.defaulted,
                 .null_default = f.null_default,
                 .empty = nullptr};
    if constexpr (f.omit_empty && IsOptional<V>::value) e.empty = &Erased<V>::empty;
    return e;
}

template <HasRecord T>
inline constexpr auto record_fields = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<FieldEntry, sizeof...(I)>{field_entry<T, I>()...};
}
(field_indices<T>);

template <HasRecord T>
inline constexpr RecordTable record_table = {record_of<T>.name, record_fields<T>.data(), record_fields<T>.size()};

// The columns, in field order.
template <HasRecord T>
inline constexpr auto read_value_column = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<ReadValueFn, sizeof...(I)>{&Erased<field_type_t<T, I>>::read_value...};
}
(field_indices<T>);

template <HasRecord T>
inline constexpr auto read_text_column = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<ReadTextFn, sizeof...(I)>{&Erased<field_type_t<T, I>>::read_text...};
}
(field_indices<T>);

template <HasRecord T>
inline constexpr auto write_column = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<WriteFn, sizeof...(I)>{&Erased<field_type_t<T, I>>::write...};
}
(field_indices<T>);

template <HasRecord T, class J>
inline constexpr auto value_column = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<ValueFn<J>, sizeof...(I)>{&Erased<field_type_t<T, I>>::template value<J>...};
}
(field_indices<T>);

constexpr bool plain_key(std::string_view key) {
    for (char c : key) {
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return !key.empty();
}

// Keys written without escaping, and omitted_when_empty on optionals only.
template <class T, std::size_t... I>
constexpr bool plain_fields(std::index_sequence<I...>) {
    constexpr const auto& fields = record_of<T>.fields;
    return ((plain_key(std::get<I>(fields).key) &&
             (std::get<I>(fields).alias.empty() || plain_key(std::get<I>(fields).alias)) &&
             (!std::get<I>(fields).omit_empty || IsOptional<field_type_t<T, I>>::value)) &&
            ...);
}

template <std::size_t N>
constexpr bool distinct_keys(const std::array<FieldEntry, N>& fields) {
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t k = 0; k < i; ++k) {
            if (fields[i].key == fields[k].key) return false;
        }
    }
    return true;
}

template <HasRecord T>
struct Codec<T> {
    static_assert(plain_fields<T>(field_indices<T>),
                  "record keys must be plain, and only optional fields may be left out");
    static_assert(distinct_keys(record_fields<T>), "a record's keys must be distinct");

    static bool read(const nlohmann::json& v, T& out, std::string& err) {
        return read_record(v, &out, record_table<T>, read_value_column<T>.data(), err);
    }
    static bool read(TextReader& r, T& out) {
        return read_record(r, &out, record_table<T>, read_text_column<T>.data());
    }
    static void write(std::string& out, const T& v) { write_record(out, &v, record_table<T>, write_column<T>.data()); }
    template <class J>
    static J value(const T& v) {
        static_assert(std::is_same_v<J, nlohmann::json> || std::is_same_v<J, nlohmann::ordered_json>);
        if constexpr (std::is_same_v<J, nlohmann::json>) {
            return record_value(&v, record_table<T>, value_column<T, J>.data());
        } else {
            return record_ordered(&v, record_table<T>, value_column<T, J>.data());
        }
    }
};

}  // namespace kelo::json::detail
