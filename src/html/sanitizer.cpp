#include "html/sanitizer.h"

#include <gumbo.h>

#include <memory>

#include "html/escape.h"
#include "html/open_elements.h"
#include "text/ascii.h"

namespace kelo::html {

namespace {

// Attributes whose value a browser loads or navigates to.
const std::set<std::string_view> kUrlAttributes = {"href",       "src",      "cite",       "action", "longdesc",
                                                   "background", "poster",   "formaction", "srcset", "xlink:href",
                                                   "data",       "codebase", "manifest",   "ping",   "usemap"};

// Elements written without an end tag.
const std::set<std::string_view> kVoidElements = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                                  "input", "link", "meta", "param", "source", "track", "wbr"};

// The element's name, lower case. An element the parser did not recognise
// but whose written name reads as a known one ("div\v") gets no name: it was
// parsed as an unknown element and must not be written as the known one.
std::string element_name(const GumboElement& e) {
    if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
    GumboStringPiece piece = e.original_tag;
    gumbo_tag_from_original_text(&piece);
    std::string name = text::to_lower_ascii(std::string_view(piece.data, piece.length));
    if (gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size())) != GUMBO_TAG_UNKNOWN) return {};
    return name;
}

class Writer {
public:
    Writer(const SanitizerConfig& config, const AttributeFilter& filter, std::size_t size_hint)
        : config_(config), filter_(filter) {
        out_.reserve(size_hint);
    }

    void children(const GumboVector& nodes) {
        for (unsigned i = 0; i < nodes.length; ++i) node(*static_cast<const GumboNode*>(nodes.data[i]));
    }

    std::string take() { return std::move(out_); }
    bool restructured() const { return restructured_; }

private:
    void node(const GumboNode& n) {
        switch (n.type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                // What comes first in a pre's output may be the text of an
                // element unwrapped or follow a comment dropped, not only
                // its first child.
                if (out_.size() == pre_content_at_ && n.v.text.text[0] == '\n') out_ += '\n';
                append_escaped(out_, n.v.text.text, false);
                break;
            case GUMBO_NODE_ELEMENT: element(n.v.element); break;
            default: break;  // comments, documents; template contents are never shown
        }
    }

    void element(const GumboElement& e) {
        const std::string name = element_name(e);
        if (e.tag_namespace != GUMBO_NAMESPACE_HTML) {
            // Foreign content: nothing of it is written but its text.
            if (!config_.dropped_with_content.contains(name)) unwrap(e);
            return;
        }
        if (config_.dropped_with_content.contains(name)) return;
        if (!config_.elements.contains(name)) {
            unwrap(e);
            return;
        }
        // An a inside an a cannot come back from a parse of the output.
        const bool is_link = name == "a";
        if (is_link && inside_link_) {
            unwrap(e);
            return;
        }
        // An element the parse put where its start tag cannot (a heading
        // moved into a heading, an item fostered out of a table into the
        // item around it) would be closed or moved by the parse of the
        // output: one more parse writes it where it will stand.
        if (!open_.stays_inside(e.tag)) restructured_ = true;
        out_ += '<';
        out_ += name;
        attributes(name, e.attributes);
        if (is_link && config_.link_rel) {
            out_ += " rel=\"";
            append_escaped(out_, *config_.link_rel, true);
            out_ += '"';
        }
        out_ += '>';
        if (kVoidElements.contains(name)) return;
        // The parser drops one line break right after <pre>: a text written
        // first there that begins with one gets another (node()).
        if (name == "pre") pre_content_at_ = out_.size();
        const bool was_inside = inside_link_;
        inside_link_ = inside_link_ || is_link;
        open_.push(e.tag);
        children(e.children);
        open_.pop();
        inside_link_ = was_inside;
        out_ += "</";
        out_ += name;
        out_ += '>';
    }

    // The element's content takes its place. Content can then stand where
    // the parser would never have put it (a div in a p, text in a table).
    void unwrap(const GumboElement& e) {
        for (unsigned i = 0; i < e.children.length && !restructured_; ++i) {
            auto type = static_cast<const GumboNode*>(e.children.data[i])->type;
            // Text stays where it was read, except in a table's own parts.
            restructured_ = type == GUMBO_NODE_ELEMENT || type == GUMBO_NODE_TEMPLATE || open_.holds_only_table_parts();
        }
        children(e.children);
    }

    bool allowed(std::string_view element, std::string_view attribute) const {
        if (config_.global_attributes.contains(attribute)) return true;
        auto it = config_.element_attributes.find(element);
        return it != config_.element_attributes.end() && it->second.contains(attribute);
    }

    void attributes(const std::string& element, const GumboVector& list) {
        for (unsigned i = 0; i < list.length; ++i) {
            const auto& a = *static_cast<const GumboAttribute*>(list.data[i]);
            if (a.attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
            const std::string name = text::to_lower_ascii(a.name);
            if (element == "a" && name == "rel" && config_.link_rel) continue;
            if (!allowed(element, name)) continue;
            std::string_view value = a.value;
            if (kUrlAttributes.contains(name)) {
                auto scheme = url_scheme(value);
                if (scheme && !config_.url_schemes.contains(*scheme)) continue;
            }
            AttributeDecision decision;
            if (filter_) decision = filter_(element, name, value);
            if (decision.action == AttributeDecision::Action::Drop) continue;
            if (decision.action == AttributeDecision::Action::Replace) value = decision.value;
            out_ += ' ';
            out_ += name;
            out_ += "=\"";
            append_escaped(out_, value, true);
            out_ += '"';
        }
    }

    const SanitizerConfig& config_;
    const AttributeFilter& filter_;
    std::string out_;
    bool inside_link_ = false;
    OpenElements open_;  // the elements written and not yet closed
    bool restructured_ = false;
    std::size_t pre_content_at_ = std::string::npos;  // where the content of the last pre begins in out_
};

struct OutputDeleter {
    void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

}  // namespace

std::optional<std::string> url_scheme(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size() && static_cast<unsigned char>(value[i]) <= 0x20) ++i;
    std::string scheme;
    for (; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (c == ':') return scheme.empty() ? std::nullopt : std::optional<std::string>(scheme);
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && !(other && !scheme.empty())) return std::nullopt;
        scheme += text::ascii_lower(c);
    }
    return std::nullopt;
}

namespace {

// One parse of `html` and the cleaned tree written out.
std::string clean(std::string_view html, const SanitizerConfig& config, const AttributeFilter& filter,
                  bool* restructured) {
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    options.max_errors = 0;
    std::unique_ptr<GumboOutput, OutputDeleter> output(gumbo_parse_with_options(&options, html.data(), html.size()));
    if (!output) return {};
    Writer writer(config, filter, html.size());
    // A fragment's nodes are the children of the root element.
    if (output->root->type == GUMBO_NODE_ELEMENT) writer.children(output->root->v.element.children);
    if (restructured) *restructured = writer.restructured();
    return writer.take();
}

}  // namespace

std::string sanitize_html(std::string_view html, const SanitizerConfig& config, const AttributeFilter& filter) {
    bool restructured = false;
    std::string once = clean(html, config, filter, &restructured);
    if (!restructured) return once;
    // Content moved out of a removed element may not stand where it now is;
    // one more parse puts it where a browser reading the output will, so
    // what is returned reads back as itself. Everything in it passed the
    // lists and the filter already.
    return clean(once, config, nullptr, nullptr);
}

std::string sanitize_html(std::string_view html, const SanitizerConfig& config) {
    return sanitize_html(html, config, config.filter);
}

}  // namespace kelo::html
