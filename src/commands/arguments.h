#pragma once
// Reading a command's arguments from the page's payload into its argument
// record (json/schema.h), field by field in declaration order; the first
// field that cannot be read is the error, as
//   argumento inválido `offset` no comando `mail_list_messages`: esperava
//   um inteiro de 0 a 4294967295, veio número inteiro -1
// A payload that is not an object has no keys. A field is optional when it
// is a std::optional or declared `defaulted`: a missing key, or null, then
// leaves its default; any other field is required, and null is a mismatch.
// The field types:
//   std::string              a JSON string
//   std::uint32_t            an integer from 0 to 4294967295
//   bool                     true or false
//   nlohmann::json           any JSON object
//   std::vector<uint8_t>     bytes: an array of integers from 0 to 255, or
//                            the binary value of a long one (moved out)
//   std::vector<T>           a list, read by the records mechanism
//   a record                 an object or the array of its values, read by
//                            the record's reader (RecordArgument below)
// A text field declared at_most_bytes(n) refuses a longer text before it is
// copied. A payload that carried bytes instead of JSON fails on the first
// field.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.h"
#include "json/compact_parse.h"
#include "json/json.h"
#include "json/schema.h"
#include "model/sync_scope.h"
#include "providers/config.h"

namespace kelo::commands {

std::string argument_error_text(std::string_view command, std::string_view key, std::string_view reason);

// How a record argument is read and named; the records mechanism unless a
// subsystem has its own reader.
template <class T>
struct RecordArgument;
template <kelo::json::HasRecord T>
struct RecordArgument<T> {
    static constexpr std::string_view name = kelo::json::record_of<T>.name;
    static Result<T> read(const nlohmann::json& v) { return kelo::json::from_value<T>(v); }
};
template <>
struct RecordArgument<providers::ProviderConfig> {
    static constexpr std::string_view name = "ProviderConfig";
    static Result<providers::ProviderConfig> read(const nlohmann::json& v) {
        return providers::read_provider_config(v);
    }
};
// The scope may also come as the array [user_id, card_ids].
Result<model::SyncScope> read_sync_scope(const nlohmann::json& value);
template <>
struct RecordArgument<model::SyncScope> {
    static constexpr std::string_view name = "SyncScope";
    static Result<model::SyncScope> read(const nlohmann::json& v) { return read_sync_scope(v); }
};

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// "esperava texto, veio número inteiro 5"
std::string mismatch(std::string_view expected, const nlohmann::json& v);

// Each reads one present value; false with the reason in `why`.
bool read_value(nlohmann::json& v, std::string& out, std::string& why);
bool read_value(nlohmann::json& v, std::uint32_t& out, std::string& why);
bool read_value(nlohmann::json& v, bool& out, std::string& why);
bool read_value(nlohmann::json& v, nlohmann::json& out, std::string& why);
bool read_value(nlohmann::json& v, std::vector<std::uint8_t>& out, std::string& why);

template <class T>
requires(IsVector<T>::value && !std::is_same_v<T, std::vector<std::uint8_t>>) bool read_value(nlohmann::json& v, T& out,
                                                                                              std::string& why) {
    kelo::json::expand_binary(v);
    if (!v.is_array()) {
        why = mismatch("lista", v);
        return false;
    }
    auto r = kelo::json::from_value<T>(v);
    if (!r) {
        why = std::move(r.error());
        return false;
    }
    out = std::move(*r);
    return true;
}

template <class T>
requires requires { RecordArgument<T>::name; }
bool read_value(nlohmann::json& v, T& out, std::string& why) {
    kelo::json::expand_binary(v);
    if (!v.is_object() && !v.is_array()) {
        why = mismatch(std::string("um ") + std::string(RecordArgument<T>::name), v);
        return false;
    }
    auto r = RecordArgument<T>::read(v);
    if (!r) {
        why = std::move(r.error());
        return false;
    }
    out = std::move(*r);
    return true;
}

std::string bytes_instead_of_value(std::string_view key);
std::string missing_key(std::string_view key);
// False, with the reason, for a text longer than `max_bytes` (0: no bound).
bool within_bytes(const nlohmann::json& v, std::size_t max_bytes, std::string& why);

template <class F>
bool read_field(const F& field, nlohmann::json& payload, bool raw_body, typename F::record_type& out,
                std::string& why) {
    using T = typename F::value_type;
    constexpr bool optional = IsOptional<T>::value;
    if (raw_body) {
        why = bytes_instead_of_value(field.key);
        return false;
    }
    nlohmann::json* v = nullptr;
    if (payload.is_object()) {
        auto it = payload.find(field.key);
        if (it != payload.end()) v = &*it;
    }
    if (!v || ((optional || field.defaulted) && v->is_null())) {
        if (optional || field.defaulted) return true;
        why = missing_key(field.key);
        return false;
    }
    if (!within_bytes(*v, field.max_bytes, why)) return false;
    auto& member = out.*(field.member);
    if constexpr (optional) {
        member.emplace();
        return read_value(*v, *member, why);
    } else {
        return read_value(*v, member, why);
    }
}

}  // namespace detail

template <class Args>
Result<Args> read_arguments(std::string_view command, nlohmann::json& payload, bool raw_body) {
    Args out{};
    if constexpr (kelo::json::HasRecord<Args>) {
        std::string why;
        std::string_view key;
        bool ok = std::apply(
            [&](const auto&... fields) {
                return ((key = fields.key, detail::read_field(fields, payload, raw_body, out, why)) && ...);
            },
            kelo::json::record_of<Args>.fields);
        if (!ok) return fail(argument_error_text(command, key, why));
    }
    return out;
}

}  // namespace kelo::commands
