#include "mail/messages/message_html.h"

#include <algorithm>
#include <array>

#include "text/ascii.h"

namespace kelo::mail {

namespace {

using html::AttributeDecision;

using text::to_lower_ascii;
using text::trim_ascii;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = text::ascii_lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The length of the line break at `at` (CR LF counts as one, as CR and FF
// alone do: the style engine reads all of them as LF); 0 when there is none.
std::size_t line_break(std::string_view css, std::size_t at) {
    if (at >= css.size()) return 0;
    if (css[at] == '\r') return at + 1 < css.size() && css[at + 1] == '\n' ? 2 : 1;
    return css[at] == '\n' || css[at] == '\f' ? 1 : 0;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// One declaration of a style value: its text as written, and the form the
// checks read, in which comments are gone, escapes are decoded (a
// hexadecimal one as its character, a non-ASCII one as a placeholder letter:
// no function name the checks look for holds one) and ASCII is lower case.
struct Declaration {
    std::string_view text;
    std::string normal;
};

// A style value cut into declarations at every ";" that ends one for the
// style engine: not inside a string, a comment or an unquoted url(), and not
// escaped. Strings, comments and unquoted url()s are told apart exactly as
// that engine does (text taken here for a comment is never checked, so it
// must be one there too). The last declaration is what follows the last ";"
// (empty after a final one).
std::vector<Declaration> css_declarations(std::string_view css) {
    std::vector<Declaration> out;
    enum class State { Plain, String, Url } state = State::Plain;
    char quote = 0;
    std::string normal;
    std::size_t start = 0;
    std::size_t name = 0;    // where the name being read began in `normal`
    bool after_url = false;  // just after "url(": blanks, then a string or an unquoted URL
    for (std::size_t i = 0; i < css.size();) {
        const char c = css[i];
        if (after_url && !is_blank(c)) {
            after_url = false;
            if (c != '"' && c != '\'') state = State::Url;
        }
        if (c == '\\' && i + 1 < css.size()) {
            const std::size_t j = i + 1;
            if (const std::size_t n = line_break(css, j)) {
                // Continues a string or an unquoted URL; elsewhere it parts two names.
                if (state == State::Plain) name = normal.size();
                i = j + n;
                continue;
            }
            std::size_t k = j;
            unsigned long cp = 0;
            while (k < css.size() && k - j < 6 && hex_value(css[k]) >= 0)
                cp = cp * 16 + static_cast<unsigned long>(hex_value(css[k++]));
            if (k > j) {
                if (const std::size_t n = line_break(css, k))
                    k += n;
                else if (k < css.size() && (css[k] == ' ' || css[k] == '\t'))
                    ++k;
                normal += cp < 0x80 && cp > 0 ? text::ascii_lower(static_cast<char>(cp)) : 'x';
            } else {
                normal += text::ascii_lower(css[j]);
                ++k;
            }
            // An escaped character belongs to a name or a string, never ends one.
            i = k;
            continue;
        }
        if (state == State::Plain && c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
            const auto end = css.find("*/", i + 2);
            i = end == std::string_view::npos ? css.size() : end + 2;
            name = normal.size();
            continue;
        }
        const char low = text::ascii_lower(c);
        normal += low;
        ++i;
        if (state == State::String) {
            if (c == quote || line_break(css, i - 1)) {
                state = State::Plain;
                name = normal.size();
            }
        } else if (state == State::Url) {
            if (c == ')') {
                state = State::Plain;
                name = normal.size();
            }
        } else if (c == '"' || c == '\'') {
            state = State::String;
            quote = c;
        } else if (c == ';') {
            normal.pop_back();
            out.push_back({css.substr(start, i - 1 - start), std::move(normal)});
            normal.clear();
            start = i;
            name = 0;
        } else if (c == '(') {
            after_url = normal.compare(name, std::string::npos, "url(") == 0;
            name = normal.size();
        } else if (c == '<' && css.substr(i - 1, 4) == "<!--") {
            // The engine reads "<!--" as one token: a name begins after it.
            normal += "!--";
            i += 3;
            name = normal.size();
        } else if (!is_name_char(low) && low != '#' && low != '@') {
            // "#url(" and "@url(" are no url().
            name = normal.size();
        }
    }
    out.push_back({css.substr(start), std::move(normal)});
    return out;
}

// Forms that load a resource (or, in older engines, run script) from a
// declaration, whatever their arguments.
constexpr std::array<std::string_view, 6> kLoadingForms = {"image-set(", "image(",      "cross-fade(",
                                                           "element(",   "expression(", "@import"};

// Whether a declaration in its normal form loads nothing but data: URLs.
bool normal_declaration_allowed(const std::string& normal) {
    for (auto f : kLoadingForms)
        if (normal.find(f) != std::string::npos) return false;
    // Every url( must hold a data: URL.
    for (std::size_t at = normal.find("url("); at != std::string::npos; at = normal.find("url(", at + 4)) {
        std::size_t i = at + 4;
        while (i < normal.size() && (normal[i] == '"' || normal[i] == '\'' || is_blank(normal[i]))) ++i;
        if (normal.compare(i, 5, "data:") != 0) return false;
    }
    return true;
}

bool link_target_allowed(std::string_view value) {
    auto scheme = html::url_scheme(value);
    return scheme && (*scheme == "http" || *scheme == "https" || *scheme == "mailto" || *scheme == "tel");
}

// The rendering pass's decision on an img src.
AttributeDecision img_src(std::string_view value, const CidImageMap& cids,
                          const std::optional<FetchedImageMap>& fetched, bool& blocked) {
    std::string_view trimmed = trim_ascii(value);
    std::string low = to_lower_ascii(trimmed);
    if (low.starts_with("cid:")) {
        std::string_view id = trimmed.substr(4);
        if (auto it = cids.find(std::string(id)); it != cids.end()) return AttributeDecision::replace(it->second);
        const std::string low_id = to_lower_ascii(id);
        for (const auto& [key, url] : cids)
            if (to_lower_ascii(key) == low_id) return AttributeDecision::replace(url);
        return AttributeDecision::drop();
    }
    if (low.starts_with("data:image/")) return AttributeDecision::keep();
    auto url = normalize_remote_url(trimmed);
    if (!url) return AttributeDecision::drop();
    if (!fetched) {
        blocked = true;
        return AttributeDecision::drop();
    }
    if (auto it = fetched->find(*url); it != fetched->end()) return AttributeDecision::replace(it->second);
    return AttributeDecision::drop();
}

// The rules every attribute goes through after the lists, but for img src.
AttributeDecision common_rules(std::string_view attribute, std::string_view value) {
    if (attribute == "src") return AttributeDecision::drop();
    if (attribute == "href" || attribute == "cite" || attribute == "action" || attribute == "longdesc")
        return link_target_allowed(value) ? AttributeDecision::keep() : AttributeDecision::drop();
    if (attribute == "style") {
        std::string filtered = filter_style_value(value);
        return filtered == value ? AttributeDecision::keep() : AttributeDecision::replace(std::move(filtered));
    }
    return AttributeDecision::keep();
}

}  // namespace

std::optional<std::string> normalize_remote_url(std::string_view value) {
    std::string_view trimmed = trim_ascii(value);
    std::string low = to_lower_ascii(trimmed.substr(0, 8));
    if (low.starts_with("http://") || low.starts_with("https://")) return std::string(trimmed);
    if (trimmed.starts_with("//")) return "https:" + std::string(trimmed);
    return std::nullopt;
}

bool css_declaration_allowed(std::string_view declaration) {
    for (const auto& d : css_declarations(declaration))
        if (!normal_declaration_allowed(d.normal)) return false;
    return true;
}

std::string filter_style_value(std::string_view value) {
    std::string out;
    bool first = true;
    for (const auto& d : css_declarations(value)) {
        if (!normal_declaration_allowed(d.normal)) continue;
        if (!first) out += ';';
        out += d.text;
        first = false;
    }
    return out;
}

html::SanitizerConfig message_sanitizer_config(html::AttributeFilter filter) {
    html::SanitizerConfig c;
    c.elements = {"a",          "abbr",   "acronym", "area",   "article", "aside",  "b",      "bdi",      "bdo",
                  "blockquote", "br",     "caption", "center", "cite",    "code",   "col",    "colgroup", "data",
                  "dd",         "del",    "details", "dfn",    "div",     "dl",     "dt",     "em",       "figcaption",
                  "figure",     "font",   "footer",  "h1",     "h2",      "h3",     "h4",     "h5",       "h6",
                  "header",     "hgroup", "hr",      "i",      "img",     "ins",    "kbd",    "li",       "map",
                  "mark",       "nav",    "ol",      "p",      "pre",     "q",      "rp",     "rt",       "rtc",
                  "ruby",       "s",      "samp",    "small",  "span",    "strike", "strong", "sub",      "summary",
                  "sup",        "table",  "tbody",   "td",     "th",      "thead",  "time",   "tr",       "tt",
                  "u",          "ul",     "var",     "wbr"};
    c.dropped_with_content = {"script", "style"};
    c.global_attributes = {"lang",   "title",       "style",       "align", "valign", "bgcolor", "width", "height",
                           "border", "cellpadding", "cellspacing", "dir",   "color",  "face",    "size"};
    c.element_attributes = {
        {"a", {"href", "hreflang"}},
        {"bdo", {"dir"}},
        {"blockquote", {"cite"}},
        {"col", {"align", "char", "charoff", "span"}},
        {"colgroup", {"align", "char", "charoff", "span"}},
        {"del", {"cite", "datetime"}},
        {"hr", {"align", "size", "width"}},
        {"img", {"align", "alt", "height", "src", "width"}},
        {"ins", {"cite", "datetime"}},
        {"ol", {"start"}},
        {"q", {"cite"}},
        {"table", {"align", "char", "charoff", "summary"}},
        {"tbody", {"align", "char", "charoff"}},
        {"td", {"align", "char", "charoff", "colspan", "headers", "rowspan"}},
        {"tfoot", {"align", "char", "charoff"}},
        {"th", {"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"}},
        {"thead", {"align", "char", "charoff"}},
        {"tr", {"align", "char", "charoff"}},
    };
    c.url_schemes = {"bitcoin", "ftp",    "ftps", "geo", "http",   "https", "im",          "irc", "ircs",
                     "magnet",  "mailto", "mms",  "mx",  "news",   "nntp",  "openpgp4fpr", "sip", "sms",
                     "smsto",   "ssh",    "tel",  "url", "webcal", "wtai",  "xmpp",        "cid", "data"};
    c.link_rel = "noopener noreferrer";
    c.filter = std::move(filter);
    return c;
}

namespace {

// The lists are the same for every message: built once, each pass brings its own filter.
const html::SanitizerConfig& message_lists() {
    static const html::SanitizerConfig lists = message_sanitizer_config(nullptr);
    return lists;
}

}  // namespace

std::string sanitize_message_html(std::string_view html, const CidImageMap& cids,
                                  const std::optional<FetchedImageMap>& fetched, bool& blocked) {
    return html::sanitize_html(html, message_lists(),
                               [&](std::string_view element, std::string_view attribute, std::string_view value) {
                                   if (element == "img" && attribute == "src")
                                       return img_src(value, cids, fetched, blocked);
                                   return common_rules(attribute, value);
                               });
}

std::vector<std::string> remote_image_urls(std::string_view html) {
    std::vector<std::string> urls;
    (void)html::sanitize_html(html, message_lists(),
                              [&](std::string_view element, std::string_view attribute, std::string_view value) {
                                  if (element == "img" && attribute == "src") {
                                      if (auto url = normalize_remote_url(value))
                                          if (std::find(urls.begin(), urls.end(), *url) == urls.end())
                                              urls.push_back(std::move(*url));
                                      return AttributeDecision::drop();
                                  }
                                  return common_rules(attribute, value);
                              });
    return urls;
}

}  // namespace kelo::mail
