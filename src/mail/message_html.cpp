/*
 * Prepares a message's HTML for display and collects the remote images it names. Both jobs run the
 * same sanitizer configuration and differ only in the filter's answer for an img src: rendering
 * swaps in an inline or fetched image, collecting notes the URL and drops the attribute. Both pass
 * remote addresses through normalize_remote_url, so a map of fetched images has to be keyed by
 * that form. Style values are judged on a normalized copy, while the pieces that are kept retain
 * their original spelling.
 */
#include "mail/message_html.h"

#include <algorithm>
#include <array>

#include "text/ascii.h"

namespace kelo::mail {

namespace {

using html::AttributeDecision;

using text::to_lower_ascii;
using text::trim_ascii;

// A single one of these right after a hexadecimal escape belongs to the escape and vanishes with
// it.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit, which ends the digits of an
// escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = text::ascii_lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// CSS as the style engine reads it: comments removed, escapes decoded
// (a hexadecimal escape as its character, others as the escaped character),
// ASCII lower case. Non-ASCII escapes become a placeholder letter: no
// function name the checks look for contains one.
std::string css_normal_form(std::string_view css) {
    std::string out;
    out.reserve(css.size());
    for (std::size_t i = 0; i < css.size();) {
        char c = css[i];
        if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
            auto end = css.find("*/", i + 2);
            // A comment that is never closed swallows the rest of the text.
            i = end == std::string_view::npos ? css.size() : end + 2;
            continue;
        }
        if (c == '\\' && i + 1 < css.size()) {
            std::size_t j = i + 1;
            unsigned long cp = 0;
            std::size_t digits = 0;
            // An escape takes at most six digits, so a letter may follow without a blank:
            // `\000075rl(` reads 0x75, the letter u, and then goes on with `rl(`, giving `url(`.
            while (j < css.size() && digits < 6 && hex_value(css[j]) >= 0) {
                cp = cp * 16 + static_cast<unsigned long>(hex_value(css[j]));
                ++j;
                ++digits;
            }
            if (digits > 0) {
                // The blank that ends a hexadecimal escape is part of it: `\75 rl(` also gives
                // `url(`. A second blank would stay in the output.
                if (j < css.size() && is_blank(css[j])) ++j;
                out += cp < 0x80 && cp > 0 ? text::ascii_lower(static_cast<char>(cp)) : 'x';
                i = j;
                continue;
            }
            if (css[j] == '\n') {  // an escaped line break continues a string
                i = j + 1;
                continue;
            }
            // The backslash goes and the character stays, so `u\rl(` becomes `url(`; r is no
            // hexadecimal digit and therefore does not start a numeric escape.
            out += text::ascii_lower(css[j]);
            i = j + 1;
            continue;
        }
        out += text::ascii_lower(c);
        ++i;
    }
    return out;
}

// Functions that load an image from their arguments.
constexpr std::array<std::string_view, 4> kLoadingFunctions = {"image-set(", "image(", "cross-fade(", "element("};

// Expects text from css_normal_form: the names are compared in lower case, and escapes or comments
// inside a name would hide it.
bool loads_anything(const std::string& normal) {
    if (normal.find("url(") != std::string::npos) return true;
    for (auto f : kLoadingFunctions)
        if (normal.find(f) != std::string::npos) return true;
    return false;
}

// Narrower than the configuration's url_schemes: ftp is on that list but refused here. A value
// without a scheme, such as a relative path, is refused too.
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
        // The id as written is looked up first; only when that finds nothing are all keys compared
        // without regard to ASCII case.
        if (auto it = cids.find(std::string(id)); it != cids.end()) return AttributeDecision::replace(it->second);
        const std::string low_id = to_lower_ascii(id);
        for (const auto& [key, url] : cids)
            if (to_lower_ascii(key) == low_id) return AttributeDecision::replace(url);
        return AttributeDecision::drop();
    }
    if (low.starts_with("data:image/")) return AttributeDecision::keep();
    auto url = normalize_remote_url(trimmed);
    if (!url) return AttributeDecision::drop();
    // No map at all means remote images are held back, which is reported through `blocked`. A map
    // that lacks this URL drops the image without setting it.
    if (!fetched) {
        blocked = true;
        return AttributeDecision::drop();
    }
    if (auto it = fetched->find(*url); it != fetched->end()) return AttributeDecision::replace(it->second);
    return AttributeDecision::drop();
}

// The rules every attribute goes through after the lists, but for img src.
AttributeDecision common_rules(std::string_view attribute, std::string_view value) {
    // The callers handle img src before they come here, so this drops src on every other element.
    if (attribute == "src") return AttributeDecision::drop();
    if (attribute == "href" || attribute == "cite" || attribute == "action" || attribute == "longdesc")
        return link_target_allowed(value) ? AttributeDecision::keep() : AttributeDecision::drop();
    if (attribute == "style") {
        std::string filtered = filter_style_value(value);
        // Unchanged styles are kept; otherwise the filtered text takes their place, even when
        // nothing of it is left.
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
    const std::string normal = css_normal_form(declaration);
    // These functions rule a declaration out whatever their arguments are, even a data: URL.
    for (auto f : kLoadingFunctions)
        if (normal.find(f) != std::string::npos) return false;
    // Every url( must hold a data: URL.
    for (std::size_t at = normal.find("url("); at != std::string::npos; at = normal.find("url(", at + 4)) {
        std::size_t i = at + 4;
        while (i < normal.size() && (normal[i] == ' ' || normal[i] == '"' || normal[i] == '\'' || is_blank(normal[i])))
            ++i;
        // For a `url(` at the very end, `i` equals the size, which compare accepts; the empty rest
        // differs from `data:` and the declaration is refused.
        if (normal.compare(i, 5, "data:") != 0) return false;
    }
    return true;
}

std::string filter_style_value(std::string_view value) {
    // A style in which no loading function is found comes back byte for byte, which lets
    // common_rules keep the attribute.
    if (!loads_anything(css_normal_form(value))) return std::string(value);
    std::string out;
    bool first = true;
    for (std::size_t start = 0;;) {
        // The cut falls on every semicolon, also one inside a data URL.
        // `background:url(data:image/png;base64,AA)` gives two pieces that both pass, and joining
        // them with `;` restores the text.
        std::size_t semi = value.find(';', start);
        std::string_view piece =
            value.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
        if (css_declaration_allowed(piece)) {
            // The separator is written only between kept pieces:
            // `color:red;background:url(a.png);margin:0` becomes `color:red;margin:0`.
            if (!first) out += ';';
            out += piece;
            first = false;
        }
        if (semi == std::string_view::npos) break;
        start = semi + 1;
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
    // cid and data must be listed because the filter, which makes the final decision on them, runs
    // after these lists.
    c.url_schemes = {"bitcoin", "ftp",    "ftps", "geo", "http",   "https", "im",          "irc", "ircs",
                     "magnet",  "mailto", "mms",  "mx",  "news",   "nntp",  "openpgp4fpr", "sip", "sms",
                     "smsto",   "ssh",    "tel",  "url", "webcal", "wtai",  "xmpp",        "cid", "data"};
    c.link_rel = "noopener noreferrer";
    c.filter = std::move(filter);
    return c;
}

// `blocked` is only ever set to true here, so the caller must start it at false.
std::string sanitize_message_html(std::string_view html, const CidImageMap& cids,
                                  const std::optional<FetchedImageMap>& fetched, bool& blocked) {
    auto config =
        message_sanitizer_config([&](std::string_view element, std::string_view attribute, std::string_view value) {
            if (element == "img" && attribute == "src") return img_src(value, cids, fetched, blocked);
            return common_rules(attribute, value);
        });
    return html::sanitize_html(html, config);
}

std::vector<std::string> remote_image_urls(std::string_view html) {
    std::vector<std::string> urls;
    auto config =
        message_sanitizer_config([&](std::string_view element, std::string_view attribute, std::string_view value) {
            if (element == "img" && attribute == "src") {
                // Repeated images are listed once, in the order of their first appearance. Values
                // that are not remote, such as cid: or data: ones, give no URL.
                if (auto url = normalize_remote_url(value))
                    if (std::find(urls.begin(), urls.end(), *url) == urls.end()) urls.push_back(std::move(*url));
                // The list is a side effect of the filter; the sanitized text itself is thrown
                // away.
                return AttributeDecision::drop();
            }
            return common_rules(attribute, value);
        });
    (void)html::sanitize_html(html, config);
    return urls;
}

}  // namespace kelo::mail
