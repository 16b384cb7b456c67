#include "mail/message_html.h"

#include <gtest/gtest.h>

namespace kelo::mail {
namespace {

const CidImageMap kCids = {{"logo", "data:image/png;base64,TE9HTw=="}, {"Foto@x", "data:image/jpeg;base64,Rk9UTw=="}};

std::string render(std::string_view html, const std::optional<FetchedImageMap>& fetched, bool* blocked_out = nullptr) {
    bool blocked = false;
    std::string out = sanitize_message_html(html, kCids, fetched, blocked);
    if (blocked_out) *blocked_out = blocked;
    return out;
}

TEST(MessageHtml, ImageSources) {
    const FetchedImageMap fetched = {{"https://img.exemplo.com/a.png", "data:image/png;base64,QQ=="}};
    struct Case {
        const char* name;
        const char* html;
        bool allowed;  // remote images allowed (and `fetched` present)
        const char* output;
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
        auto out = render(c.html, c.allowed ? std::optional(fetched) : std::nullopt, &blocked);
        EXPECT_EQ(out, c.output) << c.name;
        EXPECT_EQ(blocked, c.blocked) << c.name;
    }
    bool blocked = false;
    render("<img src=\"http://a.com/x.png\">", FetchedImageMap{}, &blocked);
    EXPECT_FALSE(blocked) << "an empty but present map is not blocking";
}

TEST(MessageHtml, CollectsEachRemoteUrlOnceInDocumentOrder) {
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
    EXPECT_EQ(count, 3u);
}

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

TEST(MessageHtml, StyleDeclarations) {
    struct Case {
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
    };
    for (const auto& c : cases) EXPECT_EQ(filter_style_value(c.style), c.output) << c.style;
    EXPECT_EQ(render("<p style=\"color:red;background:url(http://x/a.png)\">t</p>", std::nullopt),
              "<p style=\"color:red\">t</p>");
}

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

}  // namespace
}  // namespace kelo::mail
