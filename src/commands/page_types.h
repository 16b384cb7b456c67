#pragma once
// The page's TypeScript type of a command's arguments and answer, from the
// same declarations the dispatcher reads and writes with (json/schema.h,
// commands/arguments.h). A record becomes an interface of its name; as an
// argument its optional and defaulted fields may be left out ("key?"), as an
// answer every field is there (an empty optional is null, or left out when
// it is omitted_when_empty). When the two differ, the argument's form is
// named "{Name}Input".
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "commands/arguments.h"
#include "json/schema.h"

namespace kelo::commands {

struct NoArgs;
struct Nothing;
struct Bytes;

enum class Direction { Argument, Answer };

// The interfaces and unions met so far, by name, in TypeScript.
struct PageTypes {
    std::map<std::string, std::string> declarations;
};

template <class T>
std::string page_type(PageTypes& out, Direction d);

namespace detail {

template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<std::map<std::string, T>> : std::true_type {};

inline std::string in_list(std::string t) { return t.find(' ') == std::string::npos ? t + "[]" : "(" + t + ")[]"; }

template <class Rec>
std::string record_type(PageTypes& out, Direction d, bool input_name = true) {
    constexpr const auto& desc = kelo::json::record_of<Rec>;
    std::string body;
    bool differs = false;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    using V = typename std::remove_cvref_t<decltype(f)>::value_type;
                    constexpr bool optional = IsOptional<V>::value;
                    bool may_miss = d == Direction::Argument ? (optional || f.defaulted) : f.omit_empty;
                    if ((optional || f.defaulted) != f.omit_empty) differs = true;
                    body += "  ";
                    body += f.key;
                    body += may_miss ? "?: " : ": ";
                    // An answer leaves an empty optional out rather than
                    // writing null there.
                    if constexpr (optional) {
                        if (d == Direction::Answer && f.omit_empty) {
                            body += page_type<typename V::value_type>(out, d);
                        } else {
                            body += page_type<V>(out, d);
                        }
                    } else {
                        body += page_type<V>(out, d);
                    }
                    body += ";\n";
                }(),
                ...);
        },
        desc.fields);
    std::string name(desc.name);
    if (d == Direction::Argument && differs && input_name) name += "Input";
    out.declarations[name] = "export interface " + name + " {\n" + body + "}\n";
    return name;
}

template <class E>
std::string enum_type() {
    constexpr const auto& desc = kelo::json::enum_of<E>;
    std::string body;
    for (std::size_t i = 0; i < desc.size; ++i) {
        if (i) body += " | ";
        body += "\"" + std::string(desc.names[i]) + "\"";
    }
    return body;
}

}  // namespace detail

// A record whose argument is read by a reader of its own names the record
// that describes its form.
template <class T>
struct PageForm {
    using type = T;
};
template <>
struct PageForm<providers::ProviderConfig> {
    using type = providers::ProviderConfigArgument;
};

template <class T>
std::string page_type(PageTypes& out, Direction d) {
    if constexpr (std::is_same_v<T, std::string>) {
        return "string";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "boolean";
    } else if constexpr (std::is_integral_v<T>) {
        return "number";
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return d == Direction::Argument ? "Record<string, unknown>" : "unknown";
    } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
        return "unknown";
    } else if constexpr (std::is_same_v<T, Nothing> || std::is_void_v<T>) {
        return "null";
    } else if constexpr (std::is_same_v<T, Bytes>) {
        return "Uint8Array";
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
        return d == Direction::Argument ? "number[]" : "Uint8Array";
    } else if constexpr (detail::IsOptional<T>::value) {
        return page_type<typename T::value_type>(out, d) + " | null";
    } else if constexpr (detail::IsVector<T>::value) {
        return detail::in_list(page_type<typename T::value_type>(out, d));
    } else if constexpr (detail::IsMap<T>::value) {
        return "Record<string, " + page_type<typename T::mapped_type>(out, d) + ">";
    } else if constexpr (kelo::json::HasEnum<T>) {
        return detail::enum_type<T>();
    } else if constexpr (!std::is_same_v<typename PageForm<T>::type, T>) {
        return page_type<typename PageForm<T>::type>(out, d);
    } else {
        static_assert(kelo::json::HasRecord<T>, "a type the page cannot be told");
        return detail::record_type<T>(out, d);
    }
}

// The arguments of a command: an object type, `{}` when there are none.
template <class Args>
std::string page_arguments(PageTypes& out) {
    if constexpr (std::is_same_v<Args, NoArgs>) {
        return "Record<string, never>";
    } else {
        return detail::record_type<Args>(out, Direction::Argument, false);
    }
}

}  // namespace kelo::commands
