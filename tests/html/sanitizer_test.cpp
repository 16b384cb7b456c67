#include "html/sanitizer.h"

#include <gtest/gtest.h>

#include "text/utf8.h"

namespace kelo::html {
namespace {

SanitizerConfig small_config() {
    SanitizerConfig c;
    c.elements = {"a", "b", "p", "pre", "img", "table", "tbody", "tr", "td", "br", "li", "dt"};
    c.dropped_with_content = {"script", "style"};
    c.global_attributes = {"title"};
    c.element_attributes = {{"a", {"href"}}, {"img", {"src", "alt"}}};
    c.url_schemes = {"http", "https"};
    c.link_rel = "noopener";
    return c;
}

TEST(HtmlSanitizer, CleansByTheLists) {
    struct Case {
        const char* input;
        const char* output;
    } cases[] = {
        {"<p title=\"t\" onclick=\"x()\">oi</p>", "<p title=\"t\">oi</p>"},
        {"<blink>texto</blink>", "texto"},
        {"<script>alert(1)</script><style>p{}</style>fim", "fim"},
        {"<!-- c --><b>n</b>", "<b>n</b>"},
        {"<a href=\"https://x.org/?a=1&amp;b=2\" rel=\"opener\">l</a>",
         "<a href=\"https://x.org/?a=1&amp;b=2\" rel=\"noopener\">l</a>"},
        {"<a href=\"javascript:alert(1)\">x</a>", "<a rel=\"noopener\">x</a>"},
        {"<a href=\" JaVa&#x09;script:alert(1)\">x</a>", "<a rel=\"noopener\">x</a>"},
        {"<a href=\"/relativo\">x</a>", "<a href=\"/relativo\" rel=\"noopener\">x</a>"},
        {"<img src=x alt='a\"b<c'>", "<img src=\"x\" alt=\"a&quot;b&lt;c\">"},
        {"1 < 2 & 3 > 2", "1 &lt; 2 &amp; 3 &gt; 2"},
        {"<html><head><title>T</title></head><body><p>c</p></body></html>", "T<p>c</p>"},
        {"<template><b>oculto</b></template>visível", "visível"},
        // Foreign content is never written: only its text survives.
        {"<svg><a href=\"https://x\">s</a><style>t</style></svg><math><mi>m</mi></math>", "sm"},
        // A link inside a link would not come back from a parse of the output.
        {"<a href=\"http://a\">1<div><a href=\"http://b\">2</a></div></a>",
         "<a href=\"http://a\" rel=\"noopener\">1</a><a href=\"http://a\" rel=\"noopener\"></a><a "
         "href=\"http://b\" rel=\"noopener\">2</a>"},
        // Markup inside an attribute value stays text however the output is read.
        {"<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
         "<p title=\"&lt;/noscript&gt;&lt;img src=x onerror=alert(1)&gt;\"></p>"},
        {"<pre>\n\nlinha</pre>", "<pre>\n\nlinha</pre>"},
        {"<table><td>c</table>", "<table><tbody><tr><td>c</td></tr></tbody></table>"},
        {"<p>sem fim", "<p>sem fim</p>"},
        // A name that only looks like a known element was parsed as an unknown one.
        {"<p>x<div\v>y</div></p>", "<p>xy</p>"},
        // Written so that a second parse reads the same characters.
        {"a&#xe;b&#13;c&#x85;d", "a\uFFFDb&#13;c\u2026d"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_html(c.input, small_config()), c.output) << c.input;
}

TEST(HtmlSanitizer, FilterKeepsReplacesOrDrops) {
    auto config = small_config();
    std::vector<std::string> seen;
    config.filter = [&](std::string_view element, std::string_view attribute, std::string_view value) {
        seen.push_back(std::string(element) + "." + std::string(attribute) + "=" + std::string(value));
        if (attribute == "alt") return AttributeDecision::replace("novo");
        if (attribute == "title") return AttributeDecision::drop();
        return AttributeDecision::keep();
    };
    EXPECT_EQ(sanitize_html("<img SRC=\"http://h/i.png\" alt=\"velho\" title=t onerror=x>", config),
              "<img src=\"http://h/i.png\" alt=\"novo\">");
    // Only attributes that passed the lists reach the filter, values decoded.
    EXPECT_EQ(seen, (std::vector<std::string>{"img.src=http://h/i.png", "img.alt=velho", "img.title=t"}));
}

TEST(HtmlSanitizer, FilterGivenPerCallStandsInForTheConfigs) {
    auto config = small_config();
    config.filter = [](std::string_view, std::string_view, std::string_view) { return AttributeDecision::drop(); };
    int calls = 0;
    AttributeFilter filter = [&](std::string_view, std::string_view attribute, std::string_view) {
        ++calls;
        return attribute == "title" ? AttributeDecision::replace("novo") : AttributeDecision::keep();
    };
    // The blink is removed and its content moved, so the output is parsed a
    // second time: that pass does not filter again.
    EXPECT_EQ(sanitize_html("<blink><b title=t>a</b></blink>", config, filter), "<b title=\"novo\">a</b>");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sanitize_html("<b title=t>a</b>", config), "<b>a</b>");
}

TEST(HtmlSanitizer, UrlSchemes) {
    struct Case {
        const char* value;
        std::optional<std::string> scheme;
    } cases[] = {
        {"https://x", "https"},
        {"  MAILTO:a@b", "mailto"},
        {"jav\tascript:x", "javascript"},
        {"\x01javascript:x", "javascript"},
        {"/a:b", std::nullopt},
        {"a/b:c", std::nullopt},
        {"?q=a:b", std::nullopt},
        {"1http:x", std::nullopt},
        {":x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(url_scheme(c.value), c.scheme) << c.value;
}

// The output must read back as itself: otherwise a second parse (the web
// view's) could build a tree the sanitiser never saw.
TEST(HtmlSanitizer, OutputParsesBackToItself) {
    const char* inputs[] = {
        "<p><button><div>x</div></button></p>",
        "<table><tr><td><table><b>y</b></table></td></tr></table>",
        "<a href=\"http://a\"><table><a href=\"http://b\">z</a></table></a>",
        "<b><p>um</b>dois</p>",
        "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
        "<xmp><b>raw</b></xmp><textarea><b>t</b></textarea><title><b>t</b></title>",
        "<select><option><b>o</b></option></select><form><p>f</p></form>",
        "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
        "<svg><foreignObject><p>f</p></foreignObject></svg>",
        "<pre>\numa</pre><pre>\n\nduas</pre>",
        // A pre whose output begins with a line break that is not its first
        // child's: the text of an element unwrapped, after a comment dropped.
        "<pre><blink>\nx</blink></pre>",
        "<pre><!-- c --><blink>\nx</blink></pre>",
        // Numeric references past any code point, which the parser reads
        // into broken UTF-8.
        "<p>a&#x0cccccccccccca;b</p>",
        "<p title=\"a&#x0cccccccccccca;b\">t</p>",
        // An item moved out of the table into the item that holds the table.
        "<dt>a<table><dt>b</table>",
        "<li>a<table><li>b</table>",
        "<ul><li>a<ul><li>b</ul></ul>",
    };
    for (const char* input : inputs) {
        std::string once = sanitize_html(input, small_config());
        EXPECT_TRUE(text::is_valid_utf8(once)) << input;
        EXPECT_EQ(sanitize_html(once, small_config()), once) << input;
    }
}

// Trees the parser builds but whose start tags, read again, close or move
// an element: a heading moved into a heading by a misnested end tag, and
// elements fostered out of a table into an element that their own start
// tag closes. The output is written where a second parse puts them.
TEST(HtmlSanitizer, MovedElementsParseBackToThemselves) {
    SanitizerConfig config;
    config.elements = {"a",  "b",     "div", "p",     "h1",   "h2", "h6", "li",  "ul",     "dl",   "dt",     "dd",
                       "tr", "tbody", "td",  "table", "ruby", "rt", "rp", "rtc", "option", "form", "button", "nobr"};
    const char* inputs[] = {
        "<h1><a><h6>x</a>",
        "<h2><div><h1><a><h6>x</a>",
        "<h1><table><h6>x</table>",
        "<ruby><rt><table><rt>y</table>",
        "<ruby><rt><table><rp>y</table>",
        "<ruby><rp><table><rtc>y</table>",
        "<ruby><rtc><rt><table><rt>y</table>",
        "<option><table><option>o</table>",
        "<form><div></form><form>f",
        "<button><table><button>b</table>",
        "<nobr><table><nobr>n</table>",
        "<dl><dt><b><table><dd>d</table>",
        "<li><b><table><li>i</table>",
    };
    for (const char* input : inputs) {
        std::string once = sanitize_html(input, config);
        EXPECT_EQ(sanitize_html(once, config), once) << input;
    }
    // A heading in a heading comes out as the two headings a browser shows.
    EXPECT_EQ(sanitize_html("<h1><a><h6>x</a>", config), "<h1><a></a></h1><h6><a>x</a></h6>");
}

}  // namespace
}  // namespace kelo::html
