/*
 * Runs html_to_text over a table of fragments and compares each whole result, so a stray blank
 * line or a trailing break fails as surely as a wrong word.
 */
#include "html/to_text.h"

#include <gtest/gtest.h>

namespace kelo::html {
namespace {

// Spacing depends on the element: paragraphs and headings are set off by an empty line, divs by
// one line break, cells of a row by a tab.
TEST(HtmlToText, TextAsAReaderSeesIt) {
    struct Case {
        const char* html;
        const char* text;
    } cases[] = {
        {"<p>Olá,   <b>Ana</b>\n  tudo bem?</p><p>Até logo</p>", "Olá, Ana tudo bem?\n\nAté logo"},
        {"linha 1<br>linha 2<br/>linha 3", "linha 1\nlinha 2\nlinha 3"},
        {"<html><head><title>T</title><style>p{}</style></head><body><script>x()</script>corpo</body></html>", "corpo"},
        {"<ul><li>um</li><li>dois</li></ul>depois", "- um\n- dois\n\ndepois"},
        {"<table><tr><td>Item</td><td>Preço</td></tr><tr><td>Café</td><td>R$ 10</td></tr></table>",
         "Item\tPreço\nCafé\tR$ 10"},
        {"<pre>  recuo\n    mantido</pre>", "  recuo\n    mantido"},
        {"<div>a</div><div>b</div>", "a\nb"},
        {"&lt;não é tag&gt; &amp; &eacute;", "<não é tag> & é"},
        {"", ""},
        {"<h1>Título</h1>texto", "Título\n\ntexto"},
    };
    for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
}

}  // namespace
}  // namespace kelo::html
