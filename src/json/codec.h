#pragma once
// How each kind of value is read and written. One Codec<T> per kind: texts,
// booleans, integers, optionals, lists, maps with text keys, enumerations,
// records (schema.h) and nlohmann::json values taken as they are. Each codec reads from a parsed
// value and from JSON text, writes compact text, and builds a JSON value
// (nlohmann::json: keys in ascending byte order; nlohmann::ordered_json:
// keys in field order). Use the functions of json/json.h, not these.
#include "json/errors.h"
#include "json/lookup.h"
#include "json/parse.h"
#include "json/schema.h"
#include "json/text_reader.h"
#include "json/text_writer.h"

#include <nlohmann/json.hpp>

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

constexpr bool plain_key(std::string_view key) {
    for (char c : key) {
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return !key.empty();
}

// Records declared with json_record (schema.h).
template <class Desc, std::size_t I>
using field_value_t = typename std::tuple_element_t<I, typename Desc::fields_type>::value_type;

template <HasRecord T>
struct Codec<T> {
    using Desc = std::remove_cvref_t<decltype(record_of<T>)>;
    static constexpr const Desc& desc = record_of<T>;
    static constexpr std::size_t N = Desc::size;

    template <std::size_t I>
    using FieldType = field_value_t<Desc, I>;

    template <std::size_t I>
    static constexpr const auto& field() {
        return std::get<I>(desc.fields);
    }

    template <std::size_t I>
    static constexpr bool required() {
        return !field<I>().defaulted && !IsOptional<FieldType<I>>::value;
    }

    static constexpr bool check_fields() {
        bool ok = true;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((ok = ok && plain_key(field<I>().key) && (field<I>().alias.empty() || plain_key(field<I>().alias)) &&
                   (!field<I>().omit_empty || IsOptional<FieldType<I>>::value)),
             ...);
        }
        (std::make_index_sequence<N>{});
        return ok;
    }
    static_assert(check_fields(), "record keys must be plain, and only optional fields may be left out");

    template <std::size_t I, std::size_t... K>
    static constexpr bool key_not_before(std::index_sequence<K...>) {
        return ((K >= I || field<I>().key != field<K>().key) && ...);
    }
    static constexpr bool distinct_keys() {
        return []<std::size_t... I>(std::index_sequence<I...>) {
            return (key_not_before<I>(std::make_index_sequence<N>{}) && ...);
        }
        (std::make_index_sequence<N>{});
    }
    static_assert(distinct_keys(), "a record's keys must be distinct");

    static std::string_view key_at(int idx) {
        std::string_view key;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((idx == static_cast<int>(I) ? (key = field<I>().key, true) : false) || ...);
        }
        (std::make_index_sequence<N>{});
        return key;
    }

    static int find(std::string_view key) {
        int idx = -1;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((field<I>().matches(key) ? (idx = static_cast<int>(I), true) : false) || ...);
        }
        (std::make_index_sequence<N>{});
        return idx;
    }

    static bool check_missing(std::uint64_t seen, std::string& err) {
        bool ok = true;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (((required<I>() && !(seen & (std::uint64_t{1} << I))) ? (err = missing_field(field<I>().key), ok = false)
                                                                   : true) &&
             ...);
        }
        (std::make_index_sequence<N>{});
        return ok;
    }

    // ---- reading a parsed value

    template <std::size_t I>
    static bool read_field(const nlohmann::json& v, T& out, std::string& err) {
        if constexpr (field<I>().null_default) {
            if (v.is_null()) return true;
        }
        return Codec<FieldType<I>>::read(v, out.*(field<I>().member), err);
    }

    static bool read_object(const nlohmann::json& v, T& out, std::string& err) {
        std::uint64_t seen = 0;
        for (const auto& member : v.get_ref<const nlohmann::json::object_t&>()) {
            const std::string& key = member.first;
            const nlohmann::json& val = member.second;
            int idx = find(key);
            if (idx < 0) continue;
            auto bit = std::uint64_t{1} << idx;
            if (seen & bit) {
                err = duplicate_field(key_at(idx));
                return false;
            }
            seen |= bit;
            bool ok = true;
            [&]<std::size_t... I>(std::index_sequence<I...>) {
                ((idx == static_cast<int>(I) ? (ok = read_field<I>(val, out, err), true) : false) || ...);
            }
            (std::make_index_sequence<N>{});
            if (!ok) return false;
        }
        return check_missing(seen, err);
    }

    template <std::size_t I>
    static bool read_slot(const nlohmann::json::array_t& arr, T& out, std::string& err) {
        if (I < arr.size()) return read_field<I>(arr[I], out, err);
        if (field<I>().defaulted) return true;
        err = invalid_length(I, struct_length_expectation(desc.name, N));
        return false;
    }

    static bool read_array(const nlohmann::json& v, T& out, std::string& err) {
        const auto& arr = v.get_ref<const nlohmann::json::array_t&>();
        bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) { return (read_slot<I>(arr, out, err) && ...); }
        (std::make_index_sequence<N>{});
        if (!ok) return false;
        if (arr.size() > N) {
            err = invalid_length(arr.size(), kFewerElements);
            return false;
        }
        return true;
    }

    static bool read(const nlohmann::json& v, T& out, std::string& err) {
        if (v.is_object()) return read_object(v, out, err);
        if (v.is_array()) return read_array(v, out, err);
        err = invalid_type(describe(v), struct_expectation(desc.name));
        return false;
    }

    // ---- reading text

    template <std::size_t I>
    static bool read_field(TextReader& r, T& out) {
        if constexpr (field<I>().null_default) {
            if (r.peek() == 'n') return r.read_null();
        }
        return Codec<FieldType<I>>::read(r, out.*(field<I>().member));
    }

    static bool read_object(TextReader& r, T& out) {
        if (!r.begin_object()) return false;
        std::uint64_t seen = 0;
        std::string_view key;
        int k;
        while ((k = r.next_key(key)) == 1) {
            int idx = find(key);
            if (idx < 0) {
                if (!r.skip_value()) return false;
                continue;
            }
            auto bit = std::uint64_t{1} << idx;
            if (seen & bit) return r.fail(duplicate_field(key_at(idx)));
            seen |= bit;
            bool ok = true;
            [&]<std::size_t... I>(std::index_sequence<I...>) {
                ((idx == static_cast<int>(I) ? (ok = read_field<I>(r, out), true) : false) || ...);
            }
            (std::make_index_sequence<N>{});
            if (!ok) return false;
        }
        if (k < 0) return false;
        std::string err;
        return check_missing(seen, err) || r.fail(err);
    }

    template <std::size_t I>
    static bool read_slot(TextReader& r, T& out, bool& ended) {
        if (!ended) {
            int e = r.next_element();
            if (e < 0) return false;
            ended = e == 0;
        }
        if (!ended) return read_field<I>(r, out);
        if (field<I>().defaulted) return true;
        return r.fail(invalid_length(I, struct_length_expectation(desc.name, N)));
    }

    static bool read_array(TextReader& r, T& out) {
        if (!r.begin_array()) return false;
        bool ended = false;
        bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) { return (read_slot<I>(r, out, ended) && ...); }
        (std::make_index_sequence<N>{});
        if (!ok) return false;
        if (ended) return true;
        std::size_t extra = 0;
        int e;
        while ((e = r.next_element()) == 1) {
            ++extra;
            if (!r.skip_value()) return false;
        }
        if (e < 0) return false;
        return extra == 0 || r.fail(invalid_length(N + extra, kFewerElements));
    }

    static bool read(TextReader& r, T& out) {
        char c = r.peek();
        if (c == '{') return read_object(r, out);
        if (c == '[') return read_array(r, out);
        return r.type_error(struct_expectation(desc.name));
    }

    // ---- writing

    template <std::size_t I>
    static void write_field(std::string& out, const T& v, bool& first) {
        const auto& f = field<I>();
        const auto& m = v.*(f.member);
        if constexpr (field<I>().omit_empty) {
            if (!m) return;
        }
        if (!first) out += ',';
        first = false;
        out += '"';
        out += f.key;
        out += "\":";
        Codec<FieldType<I>>::write(out, m);
    }

    static void write(std::string& out, const T& v) {
        out += '{';
        bool first = true;
        [&]<std::size_t... I>(std::index_sequence<I...>) { (write_field<I>(out, v, first), ...); }
        (std::make_index_sequence<N>{});
        out += '}';
    }

    // The keys are distinct (checked above): each field is added without
    // looking for its key among the ones before it.
    template <class J>
    static J value(const T& v) {
        J obj = J::object();
        auto& members = *obj.template get_ptr<typename J::object_t*>();
        constexpr bool in_order = requires { members.emplace_back(std::string(), J()); };
        if constexpr (in_order) members.reserve(N);
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (
                [&] {
                    const auto& f = field<I>();
                    const auto& m = v.*(f.member);
                    if constexpr (field<I>().omit_empty) {
                        if (!m) return;
                    }
                    if constexpr (in_order)
                        members.emplace_back(std::string(f.key), Codec<FieldType<I>>::template value<J>(m));
                    else
                        members.emplace(std::string(f.key), Codec<FieldType<I>>::template value<J>(m));
                }(),
                ...);
        }
        (std::make_index_sequence<N>{});
        return obj;
    }
};

}  // namespace kelo::json::detail
