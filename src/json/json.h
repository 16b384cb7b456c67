#pragma once
// Reading and writing the shared records (declared as in json/schema.h), and
// any value built from them: std::string, bool, integers, std::optional,
// std::vector, enumerations, records, nlohmann::json.
//
//   from_value<T>(v)   reads a parsed value (command arguments, store files);
//                      a key repeated in the text is already gone there
//   from_text<T>(s)    reads JSON text (the mail cache); a known key given
//                      twice is an error, and nothing but white space may
//                      follow the value; errors carry line and column
//   to_text(r)         compact JSON text, keys in field order
//   to_ordered(r)      a JSON value with keys in field order (command results)
//   to_value(r)        a JSON value with keys in ascending byte order (store
//                      files)
//
// Every field is written; an empty optional is null unless the field is
// declared omitted_when_empty. Reading fails with one error text and no
// partial record.
#include "core/result.h"
#include "json/codec.h"
#include "json/schema.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace kelo::json {

template <class T>
Result<T> from_value(const nlohmann::json& v) {
    T out{};
    std::string err;
    if (!detail::Codec<T>::read(v, out, err)) return fail(std::move(err));
    return out;
}

template <class T>
Result<T> from_text(std::string_view text) {
    TextReader r(text);
    T out{};
    if (!detail::Codec<T>::read(r, out) || !r.expect_end()) return fail(r.error());
    return out;
}

template <class T>
void append_text(std::string& out, const T& v) {
    detail::Codec<T>::write(out, v);
}

template <class T>
std::string to_text(const T& v) {
    std::string out;
    detail::Codec<T>::write(out, v);
    return out;
}

template <class T>
nlohmann::ordered_json to_ordered(const T& v) {
    return detail::Codec<T>::template value<nlohmann::ordered_json>(v);
}

template <class T>
nlohmann::json to_value(const T& v) {
    return detail::Codec<T>::template value<nlohmann::json>(v);
}

}  // namespace kelo::json

// The entry points of one record type, instantiated once: the record's header
// declares them with KELO_JSON_EXTERN_CODEC(T) and one .cpp of its layer
// defines them with KELO_JSON_INSTANTIATE_CODEC(T), so the files that read or
// write the record do not compile its codec again. Both at global scope.
#define KELO_JSON_CODEC_ENTRY_POINTS(KW, T)                                         \
    KW template ::kelo::Result<T> kelo::json::from_value<T>(const nlohmann::json&); \
    KW template ::kelo::Result<T> kelo::json::from_text<T>(std::string_view);       \
    KW template void kelo::json::append_text<T>(std::string&, const T&);            \
    KW template std::string kelo::json::to_text<T>(const T&);                       \
    KW template nlohmann::ordered_json kelo::json::to_ordered<T>(const T&);         \
    KW template nlohmann::json kelo::json::to_value<T>(const T&)
#define KELO_JSON_EXTERN_CODEC(T) KELO_JSON_CODEC_ENTRY_POINTS(extern, T)
#define KELO_JSON_INSTANTIATE_CODEC(T) KELO_JSON_CODEC_ENTRY_POINTS(, T)
