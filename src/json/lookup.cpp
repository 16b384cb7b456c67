#include "json/lookup.h"

#include <algorithm>
#include <memory>

#include "json/ascii_text.h"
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
// replacements; in ASCII also up to five more for each byte of a longer
// character), any other scalar 32 bytes.
template <class J>
std::size_t text_size_bound(const J& v, bool ascii) {
    const auto string_bound = [ascii](const std::string& s) {
        if (!text::is_valid_utf8(s)) return 6 * s.size() + 2;
        const std::size_t n = string_text_size(s);
        if (!ascii) return n;
        return n + 5 * static_cast<std::size_t>(std::count_if(
                           s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
    };
    std::size_t n = 2;
    switch (v.type()) {
        case nlohmann::detail::value_t::object:
            for (auto it = v.begin(); it != v.end(); ++it)
                n += string_bound(it.key()) + 2 + text_size_bound(*it, ascii);
            return n;
        case nlohmann::detail::value_t::array:
            for (const auto& x : v) n += 1 + text_size_bound(x, ascii);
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
    out.reserve(text_size_bound(v, false));
    nlohmann::detail::serializer<J> s(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                      J::error_handler_t::replace);
    s.dump(v, false, false, 0);
    return out;
}

// The serializer's output made ASCII as it is written. (The serializer's
// own ASCII mode escapes U+007F too, which the page's channel never did.)
class AsciiOutput final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit AsciiOutput(std::string& out) : ascii_(out) {}
    void write_character(char c) override { ascii_.append(std::string_view(&c, 1)); }
    void write_characters(const char* s, std::size_t n) override { ascii_.append(std::string_view(s, n)); }
    void finish() { ascii_.finish(); }

private:
    AsciiAppender ascii_;
};

}  // namespace

std::string dump_compact(const nlohmann::json& v) { return dump_reserved(v); }

std::string dump_compact(const nlohmann::ordered_json& v) { return dump_reserved(v); }

std::string dump_ascii(const nlohmann::ordered_json& v) {
    std::string out;
    out.reserve(text_size_bound(v, true) + 64);
    auto ascii = std::make_shared<AsciiOutput>(out);
    nlohmann::detail::serializer<nlohmann::ordered_json> s(ascii, ' ',
                                                           nlohmann::ordered_json::error_handler_t::replace);
    s.dump(v, false, false, 0);
    ascii->finish();
    return out;
}

std::string dump_pretty(const nlohmann::json& v) {
    return v.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kelo::json
