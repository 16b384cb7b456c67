/*
 * Reads single JSON values from the page into the typed members of a command's argument record,
 * and words the Portuguese texts for the values it refuses. The templates in the header find a
 * field's value, check its length with within_bytes and pass it to the read_value overload for the
 * member's type. A refusal comes back as false with the reason in `why`, which read_arguments
 * wraps with argument_error_text.
 */
#include "commands/arguments.h"

#include <fmt/format.h>

#include "json/errors.h"

namespace kelo::commands {

std::string argument_error_text(std::string_view command, std::string_view key, std::string_view reason) {
    return fmt::format("argumento inválido `{}` no comando `{}`: {}", key, command, reason);
}

// The array form is rebuilt as an object, so the record's own reader checks both values: ["u1",
// ["a"]] becomes {"user_id": "u1", "card_ids": ["a"]}. An array of another length, even an empty
// one, is refused.
Result<model::SyncScope> read_sync_scope(const nlohmann::json& value) {
    if (!value.is_array()) return json::from_value<model::SyncScope>(value);
    if (value.size() != 2) return fail("esperava [user_id, card_ids]");
    return json::from_value<model::SyncScope>(nlohmann::json{{"user_id", value[0]}, {"card_ids", value[1]}});
}

namespace detail {
namespace {

// The longest part of a mismatched value that its error text quotes.
constexpr std::size_t kShownValueBytes = 40;

using Json = nlohmann::json;

std::string_view type_word(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "booleano";
        case Json::value_t::string: return "texto";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "número inteiro";
        case Json::value_t::number_float: return "número com fração";
        case Json::value_t::object: return "objeto";
        case Json::value_t::array: return "lista";
        // Binary values end up here.
        default: return "valor";
    }
}

}  // namespace

std::string mismatch(std::string_view expected, const Json& v) {
    const std::string shown = json::quoted_json(v, kShownValueBytes);
    return fmt::format("esperava {}, veio {} {}", expected, type_word(v), shown);
}

std::string bytes_instead_of_value(std::string_view key) {
    return fmt::format("esperava um valor para a chave `{}`, mas a chamada trouxe bytes", key);
}

std::string missing_key(std::string_view key) { return fmt::format("a chave `{}` está ausente", key); }

// The limit counts bytes, not characters: "ação" takes 6 in UTF-8. A value that is not a string
// passes, so that read_value can report the wrong type.
bool within_bytes(const Json& v, std::size_t max_bytes, std::string& why) {
    if (max_bytes == 0 || !v.is_string()) return true;
    const std::size_t size = v.get_ref<const std::string&>().size();
    if (size <= max_bytes) return true;
    why = fmt::format("esperava texto de até {} bytes, veio texto de {} bytes", max_bytes, size);
    return false;
}

bool read_value(Json& v, std::string& out, std::string& why) {
    json::expand_binary(v);
    if (!v.is_string()) {
        why = mismatch("texto", v);
        return false;
    }
    out = v.get<std::string>();
    return true;
}

bool read_value(Json& v, std::uint32_t& out, std::string& why) {
    json::expand_binary(v);
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 4294967295ULL) {
        out = static_cast<std::uint32_t>(v.get<std::uint64_t>());
        return true;
    }
    // is_number_integer also holds for unsigned values, so one refused above is tested again:
    // 4294967296 is over the limit and 18446744073709551615 converts to -1, so both still fail.
    // 5.0 is a float and fails too.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 4294967295LL) {
        out = static_cast<std::uint32_t>(v.get<std::int64_t>());
        return true;
    }
    why = mismatch("um inteiro de 0 a 4294967295", v);
    return false;
}

bool read_value(Json& v, bool& out, std::string& why) {
    json::expand_binary(v);
    if (!v.is_boolean()) {
        why = mismatch("booleano", v);
        return false;
    }
    out = v.get<bool>();
    return true;
}

bool read_value(Json& v, Json& out, std::string& why) {
    json::expand_binary(v);
    if (!v.is_object()) {
        why = mismatch("objeto", v);
        return false;
    }
    out = v;
    return true;
}

bool read_value(Json& v, std::vector<std::uint8_t>& out, std::string& why) {
    // The bytes are moved out instead of copied, so the payload's value can be read only once.
    if (v.is_binary()) {
        // Long byte arrays arrive as binary values (see json/compact_parse.h).
        out = std::move(static_cast<std::vector<std::uint8_t>&>(v.get_binary()));
        return true;
    }
    if (!v.is_array()) {
        why = mismatch("lista de bytes", v);
        return false;
    }
    out.clear();
    out.reserve(v.size());
    for (auto& b : v) {
        bool ok = (b.is_number_unsigned() && b.get<std::uint64_t>() <= 255) ||
                  (b.is_number_integer() && b.get<std::int64_t>() >= 0 && b.get<std::int64_t>() <= 255);
        // The text describes the offending element, not the list: [1, 256] reports 256. `out` then
        // holds the bytes before it, and read_arguments drops the whole record.
        if (!ok) {
            why = mismatch("um byte de 0 a 255", b);
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
    }
    return true;
}

}  // namespace detail
}  // namespace kelo::commands
