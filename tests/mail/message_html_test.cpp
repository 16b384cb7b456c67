/*
 * Checks how the HTML of a mail body is cleaned for display: which elements, attributes, links,
 * image sources and style declarations survive, and with what exact text. The tables pair an input
 * with its expected output; `render` passes whole markup to sanitize_message_html with one shared
 * set of Content-ID images, while the style table calls filter_style_value directly. The presence
 * of the optional map of fetched images decides whether a remote image is reported as blocked.
 * Hostile rows also go through test::unsafe_markup, and the last test proves that this checker can
 * find something, without which its empty answers would mean little.
 */
#include "mail/messages/message_html.h"

#include <gtest/gtest.h>

#include "mail/html_checks.h"

namespace kelo::mail {
namespace {

// Content-ID images shared by the tests, keyed by the id without angle brackets. One key is all
// lower case and one has a capital, for the rows that ask in another case and in the exact one.
// Their data differ from the fetched images' data, so an output shows which map an image came
// from.
const CidImageMap kCids = {{"logo", "data:image/png;base64,TE9HTw=="}, {"Foto@x", "data:image/jpeg;base64,Rk9UTw=="}};

// Cleans `html` with kCids as the inline images. `fetched` has three distinct states: none means
// remote images are not allowed, an empty map means they are allowed but none was fetched, and a
// filled map gives the data URLs that replace the addresses it holds.
std::string render(std::string_view html, const std::optional<FetchedImageMap>& fetched, bool* blocked_out = nullptr) {
    // The sanitiser reports through a reference, so it needs a variable even when the caller
    // passes no pointer and ignores the answer.
    bool blocked = false;
    std::string out = sanitize_message_html(html, kCids, fetched, blocked);
    if (blocked_out) *blocked_out = blocked;
    return out;
}

// An image keeps a source only if it ends up as a data:image URL, so an image element by itself
// makes no request. Content-IDs are replaced from kCids and remote addresses from `fetched`; other
// sources are removed while the element stays. Blanks around a source are ignored, and a reference
// to LOGO finds the lower-case key "logo".
TEST(MessageHtml, ImageSources) {
    // The key is the full https address. The protocol-relative row finds this same entry, so an
    // address without a scheme is looked up as https.
    const FetchedImageMap fetched = {{"https://img.exemplo.com/a.png", "data:image/png;base64,QQ=="}};
    struct Case {
        const char* name;
        const char* html;
        bool allowed;  // remote images allowed (and `fetched` present)
        const char* output;
        // True here only for a remote source dropped because no map was given. An unknown
        // Content-ID, a relative address, or a remote address missing from a present map also
        // leaves a bare image, yet none of them counts as blocked.
        bool blocked;
    } cases[] = {
        {"cid any case, blanks", "<img src=\" cid:LOGO \">", false, "<img src=\"data:image/png;base64,TE9HTw==\">",
         false},
        {"cid exact", "<img src=\"cid:Foto@x\">", false, "<img src=\"data:image/jpeg;base64,Rk9UTw==\">", false},
        {"cid unknown", "<img src=\"cid:nada\">", false, "<img>", false},
        {"data image kept", "<img src=\"data:image/png;base64,AAAA\">", false,
         "<img src=\"data:image/png;base64,AAAA\">", false},
        {"data html dropped", "<img src=\"data:text/html,<b>x</b>\">", false, "<img>", false},
        {"remote, not allowed", "<img src=\"http://img.exemplo.com/a.png\">", false, "<img>", true},
        {"remote, fetched", "<img src=\"https://img.exemplo.com/a.png\">", true,
         "<img src=\"data:image/png;base64,QQ==\">", false},
        {"protocol-relative, fetched", "<img src=\"//img.exemplo.com/a.png\">", true,
         "<img src=\"data:image/png;base64,QQ==\">", false},
        {"remote, not fetched", "<img src=\"https://outro.com/b.png\">", true, "<img>", false},
        {"relative", "<img src=\"imagens/a.png\">", false, "<img>", false},
        {"src elsewhere", "<p src=\"http://x\">t</p>", false, "<p>t</p>", false},
    };
    for (const auto& c : cases) {
        bool blocked = false;
        // The explicit std::optional gives both branches a common type; a plain map and
        // std::nullopt have none, and the expression would not compile.
        auto out = render(c.html, c.allowed ? std::optional(fetched) : std::nullopt, &blocked);
        EXPECT_EQ(out, c.output) << c.name;
        EXPECT_EQ(blocked, c.blocked) << c.name;
    }
    bool blocked = false;
    render("<img src=\"http://a.com/x.png\">", FetchedImageMap{}, &blocked);
    EXPECT_FALSE(blocked) << "an empty but present map is not blocking";
}

// Collecting and cleaning have to agree on the form of an address: the map is keyed by collected
// addresses, and cleaning looks its images up under those keys. A difference in trimming or in the
// added scheme would leave a fetched image out.
TEST(MessageHtml, CollectsEachRemoteUrlOnceInDocumentOrder) {
    // Eight image tags in the text give two addresses. The first b.com address appears three
    // times, once after a blank, and is listed once; the a.com one gains its https scheme. The
    // cid, data and relative sources are not remote, and the tag inside the script is raw text,
    // not an element.
    const char* html =
        "<img src=\"https://b.com/1.png\"><p><img src=\"//a.com/2.gif\"></p><img src=\"https://b.com/1.png\">"
        "<img src=\"cid:logo\"><img src=\"data:image/png;base64,AA\"><img src=\"rel.png\">"
        "<script><img src=\"https://c.com/no.png\"></script><img src=\" https://b.com/1.png\">";
    EXPECT_EQ(remote_image_urls(html), (std::vector<std::string>{"https://b.com/1.png", "https://a.com/2.gif"}));
    const FetchedImageMap fetched = {{"https://b.com/1.png", "data:image/png;base64,MQ=="}};
    std::string out = render(html, fetched);
    std::size_t count = 0;
    for (auto at = out.find("data:image/png;base64,MQ=="); at != std::string::npos;
         at = out.find("data:image/png;base64,MQ==", at + 1))
        ++count;
    // All three b.com images are filled from the single fetched entry, the one with a leading
    // blank included. The a.com image has no entry, and the logo and the inline data image carry
    // other data, so they add nothing to the count.
    EXPECT_EQ(count, 3u);
}

// A link keeps its href only for the https, mailto and tel addresses here; cid, data, ftp and
// relative ones lose it, although cid is accepted as an image source. The anchor and its text stay
// either way, and it gets the rel value even without an href.
TEST(MessageHtml, Links) {
    struct Case {
        const char* html;
        const char* output;
    } cases[] = {
        {"<a href=\"https://exemplo.com\">x</a>", "<a href=\"https://exemplo.com\" rel=\"noopener noreferrer\">x</a>"},
        {"<a href=\"mailto:ana@exemplo.com\">x</a>",
         "<a href=\"mailto:ana@exemplo.com\" rel=\"noopener noreferrer\">x</a>"},
        {"<a href=\"tel:+5511999\">x</a>", "<a href=\"tel:+5511999\" rel=\"noopener noreferrer\">x</a>"},
        {"<a href=\"cid:parte\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
        {"<a href=\" DATA:text/html,oi\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
        {"<a href=\"/caminho\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
        {"<a href=\"ftp://x\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
        {"<blockquote cite=\"javascript:x\">q</blockquote>", "<blockquote>q</blockquote>"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(c.html, std::nullopt), c.output) << c.html;
}

// Declarations are judged one by one, so a bad one does not take its neighbours with it. What
// matters is what could load: an address outside url( stays, as in the border row, while image-set
// and cross-fade are dropped even when their arguments are data URLs.
TEST(MessageHtml, StyleDeclarations) {
    struct Case {
        // The value as CSS sees it, with no HTML entities left to decode. A doubled backslash is
        // one in the CSS, so \75 followed by a blank is the letter u, and with "rl(" after it the
        // filter sees "url(".
        const char* style;
        const char* output;
    } cases[] = {
        {"color:red;background:url(http://x.com/a.png)", "color:red"},
        {"background:url( 'data:image/png;base64,AA')", "background:url( 'data:image/png;base64,AA')"},
        {"color: blue; border: 1px solid http://x", "color: blue; border: 1px solid http://x"},
        {"color:red;background:url(http://x/a.png);", "color:red;"},
        // Every url( counts, not only the first.
        {"background:url(data:image/png,AA),url(http://x/b.png);color:red", "color:red"},
        // Escapes and comments are read as the style engine reads them.
        {"background:u\\72l(http://x/a.png);color:red", "color:red"},
        {"background:u/**/rl(http://x/a.png);color:red", "color:red"},
        {"background:\\75 rl(http://x/a.png);color:red", "color:red"},
        {"background-image:image-set(\"https://x/a.png\" 1x);color:red", "color:red"},
        {"background:cross-fade(url(data:image/png,A), url(data:image/png,B))", ""},
        {"background:-webkit-image-set('a.png' 1x)", ""},
        {"width:expression(alert(1));color:red", "color:red"},
        {"@import 'http://x/s.css';color:red", "color:red"},
        // An escape ends at one blank; CR LF counts as one.
        {"background:\\75\r\nrl(http://x/a.png);color:red", "color:red"},
        // Declarations end where the style engine ends them: a ";" in a comment,
        // a string or an unquoted url() ends none, and a "/*" in a string or an
        // unquoted url() opens no comment.
        {"color:red/*;*/;background:u/*;*/rl(http://x/a.png)", "color:red/*;*/"},
        {"content:\"/*\" url(http://x/a.png)", ""},
        {"font-family:\"a;b\";background:url(\"http://x/a.png\")", "font-family:\"a;b\""},
        {"background:url(data:image/png;base64,AA);color:red", "background:url(data:image/png;base64,AA);color:red"},
        {"background:url(data:x/*);background:url(http://x/a.png);*/", "background:url(data:x/*);*/"},
        {"background:url(/*);background:url(http://x/a.png);*/data:x)", "*/data:x)"},
        {"background:url(\\/*);background:url(http://x/a.png);*/data:x)", "*/data:x)"},
        {"background:<!--url(/*);background:url(http://x/a.png);*/data:x)", "*/data:x)"},
        // "u\" and a line break are two names: what follows is a comment there.
        {"background:u\\\nrl(/*);background:url(http://x/a.png);*/data:x)",
         "background:u\\\nrl(/*);background:url(http://x/a.png);*/data:x)"},
        {"background:#url(/*);background:url(http://x/a.png);*/data:x)",
         "background:#url(/*);background:url(http://x/a.png);*/data:x)"},
    };
    // The rows with a comment opener inside an unquoted url( guard the splitting. There the opener
    // is part of the address, so the next semicolon ends the declaration; both backgrounds are
    // dropped and only the tail remains. Read as a comment, it would hide the remote address and
    // the whole value would be kept.
    for (const auto& c : cases) EXPECT_EQ(filter_style_value(c.style), c.output) << c.style;
    // The same filter reached through a whole element, to show that the sanitiser applies it to
    // style attributes. When no declaration survives, the attribute remains with an empty value,
    // as the hostile table shows.
    EXPECT_EQ(render("<p style=\"color:red;background:url(http://x/a.png)\">t</p>", std::nullopt),
              "<p style=\"color:red\">t</p>");
}

// Elements go in one of two ways: script and style vanish with their content, while an unknown one
// such as blink is unwrapped and its text stays. Presentation attributes common in mail survive,
// but class, id, event handlers and attributes that load something do not. The tbody in the
// expected table is added by the HTML parser, not by the cleaning.
TEST(MessageHtml, ElementsOfMail) {
    struct Case {
        const char* html;
        const char* output;
    } cases[] = {
        {"<script>alert(1)</script><style>.a{}</style>texto", "texto"},
        {"<font color=\"red\" face=\"Arial\" size=\"3\">f</font>",
         "<font color=\"red\" face=\"Arial\" size=\"3\">f</font>"},
        {"<blink>pisca</blink>", "pisca"},
        {"<center><table bgcolor=\"#fff\" cellpadding=\"2\"><tr><td colspan=\"2\">c</td></tr></table></center>",
         "<center><table bgcolor=\"#fff\" cellpadding=\"2\"><tbody><tr><td colspan=\"2\">c</td></tr></tbody></table>"
         "</center>"},
        {"<img srcset=\"http://x/a.png 1x\" src=\"cid:logo\">", "<img src=\"data:image/png;base64,TE9HTw==\">"},
        {"<picture><source srcset=\"http://x/a.png\"><img alt=\"a\"></picture>", "<img alt=\"a\">"},
        {"<video poster=\"http://x/p.png\"></video><input type=\"image\" src=\"http://x/i.png\">"
         "<link rel=\"stylesheet\" href=\"http://x/s.css\"><table background=\"http://x/b.png\"></table>",
         "<table></table>"},
        {"<div class=\"c\" id=\"i\" onmouseover=\"x()\">d</div>", "<div>d</div>"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(c.html, std::nullopt), c.output) << c.html;
}

// Known ways past an HTML sanitiser: raw-text and comment breakouts, name
// space confusion, disguised schemes, hidden loads. The output is fixed,
// holds nothing unsafe as the web view reads it (with remote images allowed
// or not), and reads back as itself.
TEST(MessageHtml, HostileMarkup) {
    struct Case {
        // The raw strings use a ~ delimiter because many rows contain a closing parenthesis
        // followed by a quote, which would end a raw string without one.
        const char* html;
        const char* output;
        // Defaults to false, so only rows with a remote image source set it. Remote addresses in
        // styles, background attributes, link or embed elements are dropped without being reported
        // as blocked images.
        bool blocked = false;
    } cases[] = {
        {R"~(<noscript><style></noscript><img src=x onerror=alert(1)>)~", ""},
        {R"~(<style><img src=x onerror=alert(1)></style>após)~", "após"},
        {R"~(<title><img src=x onerror=alert(1)></title>)~", "&lt;img src=x onerror=alert(1)&gt;"},
        {R"~(<textarea><img src=x onerror=alert(1)></textarea>)~", "&lt;img src=x onerror=alert(1)&gt;"},
        {R"~(<xmp><img src=x onerror=alert(1)></xmp>)~", "&lt;img src=x onerror=alert(1)&gt;"},
        {R"~(<iframe><img src=x onerror=alert(1)></iframe>)~", "&lt;img src=x onerror=alert(1)&gt;"},
        {R"~(<iframe src="javascript:alert(1)"></iframe><iframe srcdoc="<script>alert(1)</script>"></iframe>)~", ""},
        {R"~(<noembed><img src=x onerror=alert(1)></noembed>)~", "&lt;img src=x onerror=alert(1)&gt;"},
        {R"~(<noframes><img src=x onerror=alert(1)></noframes>)~", "&lt;img src=x onerror=alert(1)&gt;"},
        {R"~(<plaintext><img src=x onerror=alert(1)>)~", "&lt;img src=x onerror=alert(1)&gt;"},
        {R"~(<!--><img src=x onerror=alert(1)>-->)~", "<img>--&gt;"},
        {R"~(<!--<img src="--><img src=x onerror=alert(1)//">)~", "<img>"},
        {R"~(<![CDATA[><img src=x onerror=alert(1)>]]>)~", "<img>]]&gt;"},
        {R"~(<svg><![CDATA[><img src=x onerror=alert(1)>]]></svg>)~", "&gt;&lt;img src=x onerror=alert(1)&gt;"},
        {R"~(<svg><style><img src=x onerror=alert(1)></style></svg>)~", ""},
        {R"~(<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>)~", "<table></table>"},
        {R"~(<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>)~", ""},
        {R"~(<svg></p><style><a id="</style><img src=1 onerror=alert(1)>">)~", "<p></p>"},
        {R"~(<math><mi><mglyph><svg><mtext><textarea><path id="</textarea><img onerror=alert(1) src=1>">)~",
         "&lt;path id=\"<img>\"&gt;"},
        {R"~(<svg><foreignObject><img src=x onerror=alert(1)></foreignObject></svg>)~", "<img>"},
        {R"~(<svg><a xlink:href="javascript:alert(1)"><text>x</text></a></svg><math href="javascript:1">y</math>)~",
         "xy"},
        {R"~(<svg><image href="http://x/i.png"/></svg><svg><script>alert(1)</script></svg>)~", ""},
        {"<img src=`x`onerror=alert(1)><img src=x/onerror=alert(1)><img/src=x/onerror=alert(1)>", "<img><img><img>"},
        {"<img src=x o&#0;nerror=alert(1)>", "<img>"},
        {R"~(<div title="&quot;><script>alert(1)</script>">t</div>)~",
         "<div title=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">t</div>"},
        {"<scr<script>ipt>alert(1)</script>", "ipt&gt;alert(1)"},
        {R"~(<template><img src=x onerror=alert(1)></template>)~", ""},
        // Disguised schemes.
        {"<a href=javascript&colon;alert(1)>a</a>", "<a rel=\"noopener noreferrer\">a</a>"},
        {R"~(<a href="&#x6A;avascript:alert(1)">a</a>)~", "<a rel=\"noopener noreferrer\">a</a>"},
        {R"~(<a href="&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;alert(1)">a</a>)~",
         "<a rel=\"noopener noreferrer\">a</a>"},
        {R"~(<a href="jav&#x09;ascript:alert(1)">a</a>)~", "<a rel=\"noopener noreferrer\">a</a>"},
        {R"~(<a href="jav&#x0A;ascript:alert(1)">a</a>)~", "<a rel=\"noopener noreferrer\">a</a>"},
        {R"~(<a href="java&Tab;script&colon;alert(1)">a</a>)~", "<a rel=\"noopener noreferrer\">a</a>"},
        {R"~(<a href="&#x01; javascript:alert(1)">a</a>)~", "<a rel=\"noopener noreferrer\">a</a>"},
        {R"~(<a href="vbscript:msgbox(1)">a</a>)~", "<a rel=\"noopener noreferrer\">a</a>"},
        {R"~(<a href="data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==">a</a>)~",
         "<a rel=\"noopener noreferrer\">a</a>"},
        {R"~(<a href="data:image/svg+xml,<svg onload=alert(1)>">a</a>)~", "<a rel=\"noopener noreferrer\">a</a>"},
        {R"~(<a href="https://x.com/" onclick="alert(1)" target="_blank" ping="http://t/">a</a>)~",
         "<a href=\"https://x.com/\" rel=\"noopener noreferrer\">a</a>"},
        {R"~(<form action="javascript:alert(1)"><button formaction="javascript:alert(1)">b</button></form>)~", "b"},
        // An SVG image cannot run script: a data:image URL stays.
        {R"~(<img src="data:image/svg+xml,<svg onload=alert(1)>">)~",
         "<img src=\"data:image/svg+xml,&lt;svg onload=alert(1)&gt;\">"},
        // Hidden loads.
        {R"~(<p style="background:url&#40;http://x/a.png&#41;">t</p>)~", "<p style=\"\">t</p>"},
        {R"~(<p style="background:\75&#13;&#10;rl(http://x/a.png)">t</p>)~", "<p style=\"\">t</p>"},
        {R"~(<p style="color:red/*;*/;background:u/*;*/rl(http://x/a.png)">t</p>)~",
         "<p style=\"color:red/*;*/\">t</p>"},
        {R"~(<p style='content:"/*" url(http://x/a.png)'>t</p>)~", "<p style=\"\">t</p>"},
        {R"~(<p style="-moz-binding:url(http://x/b.xml#x);width:expression(alert(1))">t</p>)~", "<p style=\"\">t</p>"},
        {R"~(<table background="http://x/b.png"><tr><td background="http://x/c.png">c</td></tr></table>)~",
         "<table><tbody><tr><td>c</td></tr></tbody></table>"},
        {R"~(<link rel="preload" as="image" href="http://x/i.png"><base href="http://x/"><a href="a.html">a</a>)~",
         "<a rel=\"noopener noreferrer\">a</a>"},
        {R"~(<meta http-equiv="refresh" content="0;url=javascript:alert(1)"><meta http-equiv="refresh" content="0; url=http://x/">)~",
         ""},
        {R"~(<object data="http://x/o.swf"></object><embed src="http://x/e.swf"><audio src="http://x/a.mp3"></audio>)~",
         ""},
        {R"~(<img src="http://x/i.png" dynsrc="http://x/v.avi" lowsrc="http://x/l.png">)~", "<img>", true},
        // The parser reads <image> as <img>.
        {R"~(<image src="http://x/i.png">)~", "<img>", true},
        {R"~(<img src="//evil.com/x.png"><img src=" HTTP://evil.com/y.png ">)~", "<img><img>", true},
    };
    for (const auto& c : cases) {
        bool blocked = false;
        const std::string out = render(c.html, std::nullopt, &blocked);
        EXPECT_EQ(out, c.output) << c.html;
        EXPECT_EQ(blocked, c.blocked) << c.html;
        // Judges the output without relying on the expected text, so an `output` entry that itself
        // held something unsafe would still fail.
        EXPECT_EQ(test::unsafe_markup(out), "") << c.html;
        // Markup that changes meaning when parsed again could turn harmless text into an element.
        // In the title row the first pass writes the image tag as escaped text; the second decodes
        // it, finds only text and escapes it to the same characters.
        EXPECT_EQ(render(out, std::nullopt), out) << c.html;
        // A present but empty map takes the path where remote images are allowed and none was
        // fetched. The exact text is not compared here, only that no remote address or other
        // unsafe markup gets through.
        EXPECT_EQ(test::unsafe_markup(render(c.html, FetchedImageMap{})), "") << c.html;
    }
}

// The checker of the table above finds what it must.
TEST(MessageHtml, UnsafeMarkupIsFound) {
    // One kind of danger per row, several of them disguised: a tab entity inside the scheme, a CSS
    // escape, and comments that split the name url or hold a semicolon. An svg element counts as
    // unsafe even when empty, and so does an image with a remote source.
    const char* unsafe[] = {
        "<script>x()</script>",
        "<svg></svg>",
        "<p onclick=\"x()\">t</p>",
        "<a href=\"jav&#9;ascript:x()\">a</a>",
        "<img src=\"https://x/a.png\">",
        "<img srcset=\"a.png 1x\">",
        "<p style=\"background:\\75 rl(http://x/a.png)\">t</p>",
        "<p style=\"background:u/**/rl(//x/a.png)\">t</p>",
        "<p style=\"color:red/*;*/;background:u/*;*/rl(http://x/a.png)\">t</p>",
    };
    for (const char* html : unsafe) EXPECT_NE(test::unsafe_markup(html), "") << html;
    // The opposite case: a checker that objected to everything would pass the loop above. A plain
    // https link, a data image and a harmless style must give the empty answer.
    EXPECT_EQ(test::unsafe_markup(
                  "<a href=\"https://x\">a</a><img src=\"data:image/png;base64,AA\"><p style=\"color:red\">t</p>"),
              "");
}

}  // namespace
}  // namespace kelo::mail
