#pragma once
// Declaring a record for the JSON reader and writer.
//
// A record is a plain struct. Its fields are declared once, next to the
// struct, by a constexpr function found through argument-dependent lookup:
//
//   constexpr auto json_record(json::Tag<MailServer>) {
//       return json::record<MailServer>("MailServer",
//           json::field("host", &MailServer::host),
//           json::field("port", &MailServer::port),
//           json::field("security", &MailServer::security));
//   }
//
// The order of the fields is the order of the array form and of the keys in
// command results. Presence follows from the field's declaration and type:
//   field(key, &R::m)            required; when `m` is a std::optional it is
//                                nullable: a missing key or null is empty in
//                                the object form, the array form still needs
//                                its slot (null allowed);
//   defaulted(key, &R::m)        a missing key, or an array that ends before
//                                it, keeps the value that `R{}` holds; null is
//                                a type error unless `m` is a std::optional;
//   .also_as("old")              a second key accepted on input; both keys in
//                                one object are a duplicate field;
//   .omitted_when_empty()        an empty optional is left out when written
//                                (instead of null);
//   .null_as_default()           null, too, keeps the default;
//   .at_most_bytes(n)            a command argument (commands/arguments.h)
//                                whose text is longer than n bytes is
//                                refused before its handler runs.
//
// An enumeration lists its variant names in the order of its values, which
// must be 0, 1, 2, ...:
//
//   constexpr auto json_enum(json::Tag<MailSecurity>) {
//       return json::enumeration<MailSecurity>("tls", "start_tls", "plain");
//   }
//
// Enumerators are spelled in PascalCase (MailErrorKind::LoginRejected,
// RestErrorKind::NotJson), except those of an enumeration that has a JSON
// form: each of those is spelled as its JSON value (MailSecurity::start_tls
// for "start_tls"), so that the code reads as the files and the page do. A
// JSON value that is a C++ keyword gets a word after it ("new" is
// DraftMode::new_message).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace kelo::json {

template <class T>
struct Tag {};

template <class Rec, class T>
struct Field {
    using record_type = Rec;
    using value_type = T;

    std::string_view key;
    T Rec::*member;
    bool defaulted = false;
    bool null_default = false;
    bool omit_empty = false;
    std::string_view alias{};
    std::size_t max_bytes = 0;  // 0: no bound

    constexpr Field also_as(std::string_view other) const {
        Field f = *this;
        f.alias = other;
        return f;
    }
    constexpr Field omitted_when_empty() const {
        Field f = *this;
        f.omit_empty = true;
        return f;
    }
    constexpr Field null_as_default() const {
        Field f = *this;
        f.null_default = true;
        f.defaulted = true;
        return f;
    }
    constexpr Field at_most_bytes(std::size_t n) const {
        Field f = *this;
        f.max_bytes = n;
        return f;
    }
    constexpr bool matches(std::string_view k) const { return k == key || (!alias.empty() && k == alias); }
};

template <class Rec, class T>
constexpr Field<Rec, T> field(std::string_view key, T Rec::*member) {
    return {key, member};
}

template <class Rec, class T>
constexpr Field<Rec, T> defaulted(std::string_view key, T Rec::*member) {
    return {key, member, true};
}

template <class Rec, class... Fs>
struct Record {
    static constexpr std::size_t size = sizeof...(Fs);
    static_assert(size > 0 && size <= 64, "a record has 1 to 64 fields");
    using fields_type = std::tuple<Fs...>;
    std::string_view name;
    std::tuple<Fs...> fields;
};

template <class Rec, class... Fs>
constexpr Record<Rec, Fs...> record(std::string_view name, Fs... fields) {
    static_assert((std::is_same_v<typename Fs::record_type, Rec> && ...), "fields of another record");
    return {name, {fields...}};
}

template <class E, std::size_t N>
struct Enum {
    static_assert(std::is_enum_v<E>);
    static constexpr std::size_t size = N;
    std::array<std::string_view, N> names;

    constexpr std::string_view name(E e) const {
        auto i = static_cast<std::size_t>(e);
        return i < N ? names[i] : std::string_view{};
    }
};

template <class E, class... Names>
constexpr Enum<E, sizeof...(Names)> enumeration(Names... names) {
    return {{std::string_view(names)...}};
}

template <class T>
concept HasRecord = requires {
    json_record(Tag<T>{});
};

template <class T>
concept HasEnum = std::is_enum_v<T> && requires {
    json_enum(Tag<T>{});
};

template <HasRecord T>
inline constexpr auto record_of = json_record(Tag<T>{});

template <HasEnum T>
inline constexpr auto enum_of = json_enum(Tag<T>{});

// The variant name of an enumeration value.
template <HasEnum E>
constexpr std::string_view name_of(E e) {
    return enum_of<E>.name(e);
}

}  // namespace kelo::json
