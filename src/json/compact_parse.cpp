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
    explicit CompactBuilder(Json& root) : root_(root) {}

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
        Json* o = place(Json::object());
        stack_.push_back({o, false, {}});
        return true;
    }
    bool key(string_t& k) override {
        element_ = &(*stack_.back().value)[k];
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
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
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Level {
        Json* value;
        bool collecting;  // an array whose elements so far were all bytes
        std::vector<std::uint8_t> bytes;
    };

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
        return element_;
    }
    template <class V>
    bool add(V&& v) {
        place(std::forward<V>(v));
        return true;
    }

    Json& root_;
    std::vector<Level> stack_;
    Json* element_ = nullptr;
};

template <class Input>
std::optional<Json> parse_with(Input&& in) {
    Json root;
    CompactBuilder builder(root);
    if (!Json::sax_parse(std::forward<Input>(in), &builder)) return std::nullopt;
    return root;
}

}  // namespace

std::optional<Json> parse_compact(std::string_view text) {
    try {
        return parse_with(text);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

std::optional<Json> parse_compact(std::istream& in) {
    try {
        return parse_with(in);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

void expand_binary(Json& v) {
    if (v.is_binary()) {
        v = byte_numbers(v.get_binary());
    } else if (v.is_structured()) {
        for (auto& item : v) expand_binary(item);
    }
}

}  // namespace kelo::json
