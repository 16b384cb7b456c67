#include "providers/json_read.h"

#include <fmt/format.h>

#include "json/errors.h"
#include "json/parse.h"

namespace kelo::providers {

std::uint32_t low_u32(const nlohmann::json* v) {
    if (!v || !v->is_number_unsigned()) return 0;
    return static_cast<std::uint32_t>(v->get<std::uint64_t>());
}

}  // namespace kelo::providers

#include <cmath>
#include <cstdlib>

namespace kelo::providers {

Result<void> expect_object(const nlohmann::json& v, std::string_view record) {
    if (!v.is_object()) return fail(fmt::format("invalid type: {}, expected {}", json::describe(v), record));
    return {};
}

Result<const nlohmann::json*> required_member(const nlohmann::json& v, std::string_view key) {
    const auto* m = member(v, key);
    if (!m) return fail(fmt::format("missing field `{}`", key));
    return m;
}

Result<std::string> required_string(const nlohmann::json& v, std::string_view key) {
    auto m = required_member(v, key);
    if (!m) return fail(m.error());
    if (!(*m)->is_string())
        return fail(fmt::format("invalid type: {}, expected a string for `{}`", json::describe(**m), key));
    return (*m)->get<std::string>();
}

Result<std::optional<std::string>> optional_string(const nlohmann::json& v, std::string_view key) {
    const auto* m = member(v, key);
    if (!m || m->is_null()) return std::optional<std::string>{};
    if (!m->is_string())
        return fail(fmt::format("invalid type: {}, expected a string for `{}`", json::describe(*m), key));
    return std::optional<std::string>{m->get<std::string>()};
}

Result<std::uint32_t> optional_u32(const nlohmann::json& v, std::string_view key) {
    const auto* m = member(v, key);
    if (!m || m->is_null()) return 0u;
    if (m->is_number_unsigned() && m->get<std::uint64_t>() <= 0xFFFFFFFFull)
        return static_cast<std::uint32_t>(m->get<std::uint64_t>());
    return fail(fmt::format("invalid value: {}, expected u32 for `{}`", json::describe(*m), key));
}

Result<const nlohmann::json*> required_array(const nlohmann::json& v, std::string_view key) {
    auto m = required_member(v, key);
    if (!m) return fail(m.error());
    if (!(*m)->is_array())
        return fail(fmt::format("invalid type: {}, expected a sequence for `{}`", json::describe(**m), key));
    return *m;
}

nlohmann::ordered_json f32_shortest(float value) {
    if (!std::isfinite(value)) return nullptr;
    // fmt writes the shortest text that reads back as the same float; the
    // double nearest to that text prints the same digits.
    return std::strtod(fmt::format("{}", value).c_str(), nullptr);
}

nlohmann::ordered_json f32_widened(float value) {
    if (!std::isfinite(value)) return nullptr;
    return static_cast<double>(value);
}

}  // namespace kelo::providers

namespace kelo::providers {

Result<nlohmann::json> parse_json_text(std::string_view text) { return json::parse(text); }

}  // namespace kelo::providers
