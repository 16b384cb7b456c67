#pragma once
// An allow-list HTML sanitiser. The input is parsed as the web view parses
// it (HTML5, as a fragment of a body) and a new document is written from the
// cleaned tree, every text and attribute value escaped:
//   - elements outside `elements` are removed and their content kept, except
//     those in `dropped_with_content` and template contents (never shown),
//     which go with everything inside them;
//   - elements of the SVG and MathML name spaces are never written;
//   - comments, doctypes and processing instructions are dropped;
//   - an attribute stays only when `global_attributes` or the element's entry
//     in `element_attributes` names it; a URL-valued one (href, src, cite,
//     action, longdesc, ...) also needs a scheme from `url_schemes` or no scheme
//     at all; then `filter`, when set, keeps, replaces or drops it;
//   - `link_rel`, when set, becomes the rel of every a element.
// Any input is accepted; nothing fails.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kelo::html {

struct AttributeDecision {
    enum class Action { Keep, Replace, Drop } action = Action::Keep;
    std::string value;  // the new value for Replace

    static AttributeDecision keep() { return {}; }
    static AttributeDecision drop() { return {Action::Drop, {}}; }
    static AttributeDecision replace(std::string value) { return {Action::Replace, std::move(value)}; }
};

// Called for every attribute that passed the lists: element and attribute
// names in lower case, the value as parsed (character references decoded).
using AttributeFilter =
    std::function<AttributeDecision(std::string_view element, std::string_view attribute, std::string_view value)>;

struct SanitizerConfig {
    std::set<std::string, std::less<>> elements;
    std::set<std::string, std::less<>> dropped_with_content;
    std::set<std::string, std::less<>> global_attributes;
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> element_attributes;
    std::set<std::string, std::less<>> url_schemes;  // lower case, without ":"
    std::optional<std::string> link_rel;
    AttributeFilter filter;
};

std::string sanitize_html(std::string_view html, const SanitizerConfig& config);

// The same with `filter` in place of the config's own: one config, built
// once, serves callers whose filters differ per call.
std::string sanitize_html(std::string_view html, const SanitizerConfig& config, const AttributeFilter& filter);

// The scheme of a URL attribute value as a browser reads it (leading blanks
// and control characters skipped, tabs and line breaks ignored), lower case;
// none for a relative reference.
std::optional<std::string> url_scheme(std::string_view value);

}  // namespace kelo::html
