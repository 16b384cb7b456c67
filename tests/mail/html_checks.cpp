#include "mail/html_checks.h"

#include <gumbo.h>

#include <set>

#include "html/sanitizer.h"
#include "text/ascii.h"

namespace kelo::test {
namespace {

const std::set<std::string_view> kUnsafeElements = {
    "script", "style", "iframe",   "frame", "frameset", "object",   "embed",    "applet",    "link",
    "meta",   "base",  "form",     "input", "button",   "template", "noscript", "picture",   "source",
    "video",  "audio", "textarea", "xmp",   "title",    "noembed",  "noframes", "plaintext", "select",
    "track",  "image", "svg",      "math",  "param",    "portal",   "isindex"};

const std::set<std::string_view> kUnsafeAttributes = {"srcset",     "background", "poster",   "action",    "formaction",
                                                      "data",       "ping",       "dynsrc",   "lowsrc",    "srcdoc",
                                                      "http-equiv", "codebase",   "manifest", "xlink:href"};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = text::ascii_lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The style with escapes decoded, blanks and quotes gone, lower case; comments
// removed, or only their markers when `keep_comments` (a style engine that
// read them otherwise must still find nothing).
std::string css_view(std::string_view css, bool keep_comments) {
    std::string out;
    for (std::size_t i = 0; i < css.size(); ++i) {
        char c = css[i];
        if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
            if (keep_comments) {
                ++i;
                continue;
            }
            auto end = css.find("*/", i + 2);
            i = end == std::string_view::npos ? css.size() : end + 1;
            continue;
        }
        if (c == '*' && i + 1 < css.size() && css[i + 1] == '/') {
            ++i;
            continue;
        }
        if (c == '\\' && i + 1 < css.size()) {
            unsigned cp = 0;
            std::size_t j = i + 1;
            while (j < css.size() && j - i <= 6 && hex_digit(css[j]) >= 0) cp = cp * 16 + hex_digit(css[j++]);
            if (j > i + 1) {
                out += cp > 0 && cp < 0x80 ? text::ascii_lower(static_cast<char>(cp)) : '?';
                i = j - 1;
            } else {
                out += text::ascii_lower(css[++i]);
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '"' || c == '\'') continue;
        out += text::ascii_lower(c);
    }
    return out;
}

std::string style_fault(std::string_view style) {
    for (bool keep_comments : {false, true}) {
        const std::string css = css_view(style, keep_comments);
        for (std::string_view f : {"image-set(", "image(", "cross-fade(", "element(", "expression(", "@import"})
            if (css.find(f) != std::string::npos) return "style loads: " + std::string(style);
        for (auto at = css.find("url("); at != std::string::npos; at = css.find("url(", at + 1))
            if (css.compare(at + 4, 5, "data:") != 0) return "style loads: " + std::string(style);
    }
    return {};
}

std::string attribute_fault(const GumboAttribute& a) {
    const std::string name = text::to_lower_ascii(a.name);
    const std::string_view value = a.value;
    if (a.attr_namespace != GUMBO_ATTR_NAMESPACE_NONE || name.starts_with("on") || kUnsafeAttributes.contains(name))
        return name + " attribute";
    if (name == "href" || name == "cite" || name == "longdesc") {
        auto scheme = html::url_scheme(value);
        if (scheme && *scheme != "http" && *scheme != "https" && *scheme != "mailto" && *scheme != "tel")
            return name + " to " + std::string(value);
    }
    if (name == "src" && !text::to_lower_ascii(text::trim_ascii(value)).starts_with("data:image/"))
        return "src " + std::string(value);
    if (name == "style") return style_fault(value);
    return {};
}

std::string node_fault(const GumboNode& node) {
    if (node.type != GUMBO_NODE_ELEMENT && node.type != GUMBO_NODE_TEMPLATE) return {};
    const GumboElement& e = node.v.element;
    GumboStringPiece original = e.original_tag;
    gumbo_tag_from_original_text(&original);
    const std::string name = e.tag == GUMBO_TAG_UNKNOWN
                                 ? text::to_lower_ascii(std::string_view(original.data, original.length))
                                 : gumbo_normalized_tagname(e.tag);
    if (e.tag_namespace != GUMBO_NAMESPACE_HTML) return "foreign element " + name;
    if (kUnsafeElements.contains(name)) return name + " element";
    for (unsigned i = 0; i < e.attributes.length; ++i)
        if (auto fault = attribute_fault(*static_cast<const GumboAttribute*>(e.attributes.data[i])); !fault.empty())
            return "<" + name + "> " + fault;
    for (unsigned i = 0; i < e.children.length; ++i)
        if (auto fault = node_fault(*static_cast<const GumboNode*>(e.children.data[i])); !fault.empty()) return fault;
    return {};
}

}  // namespace

std::string unsafe_markup(std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    std::string fault = node_fault(*output->root);
    gumbo_destroy_output(&options, output);
    return fault;
}

}  // namespace kelo::test
