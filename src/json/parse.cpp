/*
 * Builds JSON values from outside text with a limit on nesting, and checks the nesting of values
 * already built. Both parse overloads go through parse_with, which has the library's SAX parser
 * drive a BoundedBuilder; a handler that returns false stops the parse, and the builder's saved
 * message becomes the error result. within_depth applies the same limit to a finished value.
 */
#include "json/parse.h"

#include <fmt/format.h>

namespace kelo::json {
namespace {

using Json = nlohmann::json;

// The library's own value builder, refusing one level too many.
class BoundedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    BoundedBuilder(Json& root, std::size_t max_depth) : json_sax_dom_parser(root, false), max_depth_(max_depth) {}

    // Counts before it compares, so max_depth 2 accepts [[1]] and stops at the third bracket of
    // [[[1]]], before the library builds that container.
    bool start_object(std::size_t n) {
        if (++depth_ > max_depth_) return too_deep();
        return json_sax_dom_parser::start_object(n);
    }
    bool start_array(std::size_t n) {
        if (++depth_ > max_depth_) return too_deep();
        return json_sax_dom_parser::start_array(n);
    }
    bool end_object() {
        --depth_;
        return json_sax_dom_parser::end_object();
    }
    bool end_array() {
        --depth_;
        return json_sax_dom_parser::end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        error_ = ex.what();
        return false;
    }

    const std::string& error() const { return error_; }

private:
    bool too_deep() {
        error_ = too_deep_error(max_depth_);
        return false;
    }

    std::size_t max_depth_;
    std::size_t depth_ = 0;
    std::string error_;
};

template <class Input>
std::expected<Json, std::string> parse_with(Input&& in, std::size_t max_depth) {
    Json root;
    BoundedBuilder builder(root, max_depth);
    try {
        // The message is empty only when the parse stopped without parse_error or too_deep having
        // run.
        if (!Json::sax_parse(std::forward<Input>(in), &builder)) {
            return std::unexpected(builder.error().empty() ? std::string("JSON inválido") : builder.error());
        }
    } catch (const Json::exception& ex) {
        return std::unexpected(std::string(ex.what()));
    }
    return root;
}

}  // namespace

std::string too_deep_error(std::size_t max_depth) {
    return fmt::format("o JSON tem mais de {} níveis de aninhamento", max_depth);
}

bool within_depth(const Json& v, std::size_t max_depth) {
    // An explicit stack replaces recursion. Each entry holds how many containers enclose it: with
    // max_depth 1, [[1]] passes its outer array at 0 + 1 and fails its inner one at 1 + 1.
    std::vector<std::pair<const Json*, std::size_t>> open{{&v, 0}};
    while (!open.empty()) {
        auto [value, depth] = open.back();
        open.pop_back();
        if (!value->is_structured()) continue;
        if (depth + 1 > max_depth) return false;
        for (const auto& item : *value)
            if (item.is_structured()) open.emplace_back(&item, depth + 1);
    }
    return true;
}

std::expected<Json, std::string> parse(std::string_view text, std::size_t max_depth) {
    return parse_with(text, max_depth);
}

std::expected<Json, std::string> parse(std::istream& in, std::size_t max_depth) { return parse_with(in, max_depth); }

}  // namespace kelo::json
