#include "json/compact_parse.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace kelo::json {
namespace {

using Json = nlohmann::json;

// `bytes` as the array of numbers the library's own parse makes of them.
Json::array_t byte_numbers(const std::vector<std::uint8_t>& bytes) {
    Json::array_t items;
    items.reserve(bytes.size());
    for (std::uint8_t b : bytes) items.emplace_back(static_cast<Json::number_unsigned_t>(b));
    return items;
}

// Builds the value like the library's own builder does, except that every
// array first collects its elements as bytes for as long as they are
// integers from 0 to 255.
class CompactBuilder final : public nlohmann::json_sax<Json> {
public:
    CompactBuilder(Json& root, std::size_t max_depth) : root_(root), max_depth_(max_depth) {}

    const std::string& error() const { return error_; }

    bool null() override { return add(nullptr); }
    bool boolean(bool v) override { return add(v); }
    bool number_integer(number_integer_t v) override {
        if (v >= 0 && v <= 255 && collecting()) return take_byte(static_cast<std::uint8_t>(v));
        return add(v);
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (v <= 255 && collecting()) return take_byte(static_cast<std::uint8_t>(v));
        return add(v);
    }
    bool number_float(number_float_t v, const string_t&) override { return add(v); }
    bool string(string_t& v) override { return add(std::move(v)); }
    bool binary(binary_t& v) override { return add(Json::binary(std::move(v))); }
    bool start_object(std::size_t) override {
        if (stack_.size() >= max_depth_) return too_deep();
        Json* o = place(Json::object());
        stack_.push_back({o, false, {}});
        return true;
    }
    bool key(string_t& k) override {
        element_ = &(*stack_.back().value)[k];
        value_expected_ = true;
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        if (stack_.size() >= max_depth_) return too_deep();
        Json* a = place(Json::array());
        stack_.push_back({a, true, {}});
        return true;
    }
    bool end_array() override {
        Level& top = stack_.back();
        if (top.collecting && top.bytes.size() >= kCompactBytesMin) {
            top.bytes.shrink_to_fit();
            *top.value = Json::binary(std::move(top.bytes));
        } else {
            to_numbers(top);
        }
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        error_ = ex.what();
        position_ = position;
        where_ = path();
        return false;
    }

    // How many characters had been read when the read failed (the last of
    // them is where it failed); 0 when it did not fail so.
    std::size_t position() const { return position_; }
    std::vector<std::string>& where() { return where_; }

private:
    struct Level {
        Json* value;
        bool collecting;  // an array whose elements so far were all bytes
        std::vector<std::uint8_t> bytes;
    };

    bool too_deep() {
        error_ = too_deep_error(max_depth_);
        where_ = path();
        return false;
    }

    // The key under which `child` stands in `object`.
    static std::string key_of(const Json& object, const Json* child) {
        for (auto it = object.begin(); it != object.end(); ++it)
            if (&*it == child) return it.key();
        return {};
    }

    // The keys and indexes down to the value being read now.
    std::vector<std::string> path() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < stack_.size(); ++i) {
            const Level& level = stack_[i];
            const bool top = i + 1 == stack_.size();
            if (level.value->is_array()) {
                std::size_t held = level.collecting ? level.bytes.size() : level.value->size();
                // Below the top, the element being read is the last one placed.
                out.push_back(std::to_string(top ? held : held - 1));
            } else if (!top) {
                out.push_back(key_of(*level.value, stack_[i + 1].value));
            } else if (value_expected_) {
                out.push_back(key_of(*level.value, element_));
            }
        }
        return out;
    }

    bool collecting() const { return !stack_.empty() && stack_.back().collecting; }
    bool take_byte(std::uint8_t b) {
        stack_.back().bytes.push_back(b);
        return true;
    }

    // The bytes collected so far become numbers: the array holds something else.
    static void to_numbers(Level& level) {
        if (!level.collecting) return;
        level.collecting = false;
        level.value->get_ref<Json::array_t&>() = byte_numbers(level.bytes);
        level.bytes = {};
    }

    template <class V>
    Json* place(V&& v) {
        if (stack_.empty()) {
            root_ = Json(std::forward<V>(v));
            return &root_;
        }
        Level& top = stack_.back();
        if (top.value->is_array()) {
            to_numbers(top);
            top.value->emplace_back(std::forward<V>(v));
            return &top.value->back();
        }
        *element_ = Json(std::forward<V>(v));
        value_expected_ = false;
        return element_;
    }
    template <class V>
    bool add(V&& v) {
        place(std::forward<V>(v));
        return true;
    }

    Json& root_;
    const std::size_t max_depth_;
    std::string error_;
    std::vector<Level> stack_;
    Json* element_ = nullptr;
    bool value_expected_ = false;  // a key was read, its value not yet
    std::size_t position_ = 0;
    std::vector<std::string> where_;
};

// Whether the character at `at` of the JSON text `text` lies inside a
// string literal (after its opening quote, up to its closing one).
bool inside_string(std::string_view text, std::size_t at) {
    bool inside = false;
    for (std::size_t i = 0; i < at && i < text.size(); ++i) {
        if (!inside) {
            inside = text[i] == '"';
        } else if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            inside = false;
        }
    }
    return inside;
}

// Whether the failure was inside a text is known when `text` is given.
template <class Input>
std::expected<Json, CompactReadFailure> read_compact_with(Input&& in, std::size_t max_depth,
                                                          std::string_view text = {}) {
    Json root;
    CompactBuilder builder(root, max_depth);
    try {
        if (!Json::sax_parse(std::forward<Input>(in), &builder)) {
            const bool in_text = builder.position() > 0 && inside_string(text, builder.position() - 1);
            return std::unexpected(
                CompactReadFailure{builder.error().empty() ? std::string("JSON inválido") : builder.error(), in_text,
                                   std::move(builder.where()), std::move(root)});
        }
    } catch (const Json::exception& ex) {
        return std::unexpected(CompactReadFailure{std::string(ex.what()), false, {}, nullptr});
    }
    return root;
}

// The failure's description alone.
std::expected<Json, std::string> described(std::expected<Json, CompactReadFailure> r) {
    if (!r) return std::unexpected(std::move(r.error().message));
    return std::move(*r);
}

}  // namespace

std::expected<Json, std::string> parse_compact(std::string_view text, std::size_t max_depth) {
    return described(read_compact_with(text, max_depth));
}

std::expected<Json, std::string> parse_compact(std::istream& in, std::size_t max_depth) {
    return described(read_compact_with(in, max_depth));
}

std::expected<Json, CompactReadFailure> read_compact(std::string_view text, std::size_t max_depth) {
    return read_compact_with(text, max_depth, text);
}

void expand_binary(Json& v) {
    if (v.is_binary()) {
        v = byte_numbers(v.get_binary());
    } else if (v.is_structured()) {
        for (auto& item : v) expand_binary(item);
    }
}

}  // namespace kelo::json
