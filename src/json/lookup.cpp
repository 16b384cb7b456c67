#include "json/lookup.h"

#include "json/text_writer.h"
#include "text/utf8.h"

namespace kelo::json {

const nlohmann::json* member(const nlohmann::json& v, std::string_view key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

const std::string* string_member(const nlohmann::json& v, std::string_view key) {
    const auto* m = member(v, key);
    return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

namespace {

// At least the length of the compact text of `v`: a string its escaped
// length (six bytes a byte when it is not well-formed UTF-8 and gets
// replacements), any other scalar 32 bytes.
template <class J>
std::size_t text_size_bound(const J& v) {
    const auto string_bound = [](const std::string& s) {
        return text::is_valid_utf8(s) ? string_text_size(s) : 6 * s.size() + 2;
    };
    std::size_t n = 2;
    switch (v.type()) {
        case nlohmann::detail::value_t::object:
            for (auto it = v.begin(); it != v.end(); ++it) n += string_bound(it.key()) + 2 + text_size_bound(*it);
            return n;
        case nlohmann::detail::value_t::array:
            for (const auto& x : v) n += 1 + text_size_bound(x);
            return n;
        case nlohmann::detail::value_t::string: return string_bound(v.template get_ref<const std::string&>());
        case nlohmann::detail::value_t::binary: return 4 * v.get_binary().size() + 64;
        default: return 32;
    }
}

// Written into a string reserved for the whole text: grown by doubling,
// the text of a large answer would be held about one and a half times over
// while it grows, beside the value it comes from.
template <class J>
std::string dump_reserved(const J& v) {
    std::string out;
    out.reserve(text_size_bound(v));
    nlohmann::detail::serializer<J> s(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                      J::error_handler_t::replace);
    s.dump(v, false, false, 0);
    return out;
}

}  // namespace

std::string dump_compact(const nlohmann::json& v) { return dump_reserved(v); }

std::string dump_compact(const nlohmann::ordered_json& v) { return dump_reserved(v); }

}  // namespace kelo::json
