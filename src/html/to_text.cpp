/*
 * Parses an HTML document with Gumbo and turns the tree into plain text in one depth-first walk.
 * Text nodes go to text() and elements to element(), which comes back through children() and
 * places breaks around blocks. They all append to one string, whose last characters decide whether
 * a space, tab or line break is still needed. take() ends the walk and gives the string away.
 */
#include "html/to_text.h"

#include <gumbo.h>

#include <memory>

namespace kelo::html {

namespace {

// A no-break space is not among these: its UTF-8 bytes match none of them, so it is kept as a
// visible character.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

class TextWriter {
public:
    void node(const GumboNode& n) {
        switch (n.type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA: text(n.v.text.text); break;
            case GUMBO_NODE_ELEMENT: element(n.v.element); break;
            // Comments end here, and so do template elements, which Gumbo gives a node type of
            // their own.
            default: break;
        }
    }

    std::string take() {
        while (!out_.empty() && (out_.back() == '\n' || out_.back() == ' ')) out_.pop_back();
        return std::move(out_);
    }

private:
    void children(const GumboElement& e) {
        for (unsigned i = 0; i < e.children.length; ++i) node(*static_cast<const GumboNode*>(e.children.data[i]));
    }

    void element(const GumboElement& e) {
        if (e.tag_namespace != GUMBO_NAMESPACE_HTML && e.tag_namespace != GUMBO_NAMESPACE_SVG &&
            e.tag_namespace != GUMBO_NAMESPACE_MATHML)
            return;
        // The tag alone decides from here on, so a title inside an svg is dropped like the
        // document's own.
        switch (e.tag) {
            case GUMBO_TAG_SCRIPT:
            case GUMBO_TAG_STYLE:
            case GUMBO_TAG_HEAD:
            case GUMBO_TAG_TITLE:
            case GUMBO_TAG_NOSCRIPT:
            case GUMBO_TAG_TEMPLATE: return;
            case GUMBO_TAG_BR: line_break(); return;
            case GUMBO_TAG_HR: lines(1); return;
            case GUMBO_TAG_PRE: {
                lines(2);
                // A depth rather than a flag: leaving an inner pre must not end the outer one.
                ++pre_;
                children(e);
                --pre_;
                lines(2);
                return;
            }
            case GUMBO_TAG_P:
            case GUMBO_TAG_H1:
            case GUMBO_TAG_H2:
            case GUMBO_TAG_H3:
            case GUMBO_TAG_H4:
            case GUMBO_TAG_H5:
            case GUMBO_TAG_H6:
            case GUMBO_TAG_BLOCKQUOTE:
            case GUMBO_TAG_TABLE:
            case GUMBO_TAG_UL:
            case GUMBO_TAG_OL:
            case GUMBO_TAG_DL:
                lines(2);
                children(e);
                lines(2);
                return;
            case GUMBO_TAG_LI:
                lines(1);
                out_ += "- ";
                space_ = false;
                children(e);
                lines(1);
                return;
            case GUMBO_TAG_TD:
            case GUMBO_TAG_TH:
                // Only between cells: "a" and "b" give "a\tb", while a cell that starts a line
                // gets no tab.
                if (!out_.empty() && out_.back() != '\n') out_ += '\t';
                space_ = false;
                children(e);
                return;
            case GUMBO_TAG_DIV:
            case GUMBO_TAG_TR:
            case GUMBO_TAG_ARTICLE:
            case GUMBO_TAG_SECTION:
            case GUMBO_TAG_HEADER:
            case GUMBO_TAG_FOOTER:
            case GUMBO_TAG_NAV:
            case GUMBO_TAG_ASIDE:
            case GUMBO_TAG_ADDRESS:
            case GUMBO_TAG_CENTER:
            case GUMBO_TAG_FIGURE:
            case GUMBO_TAG_FIGCAPTION:
            case GUMBO_TAG_DT:
            case GUMBO_TAG_DD:
            case GUMBO_TAG_CAPTION:
            case GUMBO_TAG_DETAILS:
            case GUMBO_TAG_SUMMARY:
            case GUMBO_TAG_MAIN:
                lines(1);
                children(e);
                lines(1);
                return;
            default: children(e);
        }
    }

    void text(std::string_view t) {
        if (pre_ > 0) {
            out_ += t;
            space_ = false;
            return;
        }
        for (char c : t) {
            if (is_space(c)) {
                // Held back until a visible character comes, even from a later text node: "a "
                // followed by " b" gives "a b", and blanks before a block's end vanish.
                space_ = true;
                continue;
            }
            if (space_ && !out_.empty() && out_.back() != '\n' && out_.back() != '\t') out_ += ' ';
            space_ = false;
            out_ += c;
        }
    }

    // Adds a break every time, unlike lines(), so two br in a row leave a blank line.
    void line_break() {
        out_ += '\n';
        space_ = false;
    }

    // Ends the current line and makes sure `n` line breaks (1: a new line,
    // 2: a blank line) separate it from what follows; nothing at the start.
    void lines(int n) {
        space_ = false;
        while (!out_.empty() && out_.back() == ' ') out_.pop_back();
        if (out_.empty()) return;
        // Breaks already there count: after "a\n", lines(2) adds one. The end of one paragraph and
        // the start of the next thus share a single blank line.
        int have = 0;
        for (auto it = out_.rbegin(); it != out_.rend() && *it == '\n' && have < n; ++it) ++have;
        for (; have < n; ++have) out_ += '\n';
    }

    std::string out_;
    bool space_ = false;
    int pre_ = 0;
};

}  // namespace

std::string html_to_text(std::string_view html) {
    // The tree owns the text the walk reads, so it must live until the writer is done.
    std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> output(
        gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()),
        [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
    if (!output) return {};
    TextWriter writer;
    writer.node(*output->root);
    return writer.take();
}

}  // namespace kelo::html
