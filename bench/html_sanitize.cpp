// Sanitising a 1 MB newsletter-like message body (tables, images, tracked
// links, inline styles, a head with a title and styles, conditional comments)
// with the message configuration, against gumbo's parse of the same document
// and a plain serialisation of its whole tree: the floor any sanitiser built on
// this parser has to pay.
#include <gumbo.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "mail/messages/message_html.h"
#include "ratio_reporter.h"

namespace {

// Whole blocks are appended until the text holds at least `target` bytes, so the result runs past
// it by part of a block and the closing tags. The seed is fixed: every run of one build gives the
// same document, which keeps its times comparable.
std::string newsletter(std::size_t target) {
    std::mt19937 rng(11);
    const char* words[] = {"promoção", "frete",  "grátis",    "últimas",    "peças",     "coleção", "verão",
                           "desconto", "até",    "metade",    "do preço",   "cupom",     "válido",  "hoje",
                           "ofertas",  "Açúcar", "café",      "orgânico",   "entrega",   "rápida",  "São Paulo",
                           "clientes", "novos",  "exclusivo", "lançamento", "inscrição", "você",    "é"};
    const char* colors[] = {"#333333", "#e4002b", "#0a66c2", "#ffffff", "#f5f5f5", "#1d1d1f"};
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    // `n` counts list entries, not words: "São Paulo" and "do preço" are one entry each. No entry
    // holds a character with a meaning in HTML, so callers paste the result unescaped, even into
    // an attribute.
    auto sentence = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + words[pick(std::size(words))];
        return s;
    };
    std::string h =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Novidades da semana</title>"
        "<style>body{margin:0}.btn{background:#e4002b;color:#fff}@media (max-width:600px){.col{width:100%}}</style>"
        "<!--[if mso]><xml><o:OfficeDocumentSettings><o:PixelsPerInch>96</o:PixelsPerInch>"
        "</o:OfficeDocumentSettings></xml><![endif]--></head><body style=\"margin:0;padding:0\">";
    for (int block = 0; h.size() < target; ++block) {
        // The 6 is the length of `colors`: a shorter list with the same number here would be read
        // past its end.
        const char* c1 = colors[pick(6)];
        const char* c2 = colors[pick(6)];
        h += "<table role=\"presentation\" width=\"600\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
             "align=\"center\""
             " bgcolor=\"" +
             std::string(c1) +
             "\"><tbody><tr><td class=\"col\" style=\"padding:16px;font-family:Arial,"
             "sans-serif;color:" +
             c2 + "\">";
        h += "<h2 style=\"margin:0 0 8px\">" + sentence(3 + static_cast<int>(pick(4))) + "</h2>";
        h += "<a href=\"https://t.loja.com.br/c/" + std::to_string(rng()) + "?utm_source=news&amp;utm_campaign=s" +
             std::to_string(block) + "\"><img src=\"https://img.loja.com.br/p/" + std::to_string(rng()) +
             ".jpg\" width=\"280\" height=\"180\" alt=\"" + sentence(2) + "\" style=\"display:block;border:0\"></a>";
        h += "<p style=\"font-size:14px;line-height:20px\">" + sentence(20 + static_cast<int>(pick(40))) + " <b>" +
             sentence(2) + "</b> " + sentence(10) + "</p>";
        if (block % 3 == 0)
            h += "<div style=\"background-image:url(https://img.loja.com.br/bg" + std::to_string(block) +
                 ".png);padding:8px\"><font face=\"Georgia\" color=\"#666\" size=\"2\">" + sentence(8) +
                 "</font></div>";
        // This inner table has no tbody, so the parser adds one: the tree holds an element the
        // text does not name. Block 0 gets both extras, and so does every fifteenth block after
        // it.
        if (block % 5 == 0)
            h += "<table width=\"100%\"><tr><td align=\"center\"><a class=\"btn\" href=\"https://loja.com.br/ofertas\" "
                 "style=\"padding:10px 20px;border-radius:4px\">Ver ofertas</a></td><td>" +
                 sentence(4) + "</td></tr></table>";
        h += "<img src=\"https://px.loja.com.br/o.gif?u=" + std::to_string(rng()) +
             "\" width=\"1\" height=\"1\" alt=\"\"><!-- bloco " + std::to_string(block) +
             " --></td></tr></tbody></table>";
    }
    return h + "</body></html>";
}

const std::string& input() {
    static const std::string html = newsletter(1 << 20);
    return html;
}

// Walks the tree depth first, one level of recursion for each level of nesting. Text and attribute
// values go out as gumbo decoded them, with no escaping and no filtering, because only the cost of
// visiting and copying counts here.
void write_tree(std::string& out, const GumboNode* n) {
    switch (n->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE: out += n->v.text.text; break;
        case GUMBO_NODE_ELEMENT: {
            const char* name = gumbo_normalized_tagname(n->v.element.tag);
            out += '<';
            out += name;
            const GumboVector& attrs = n->v.element.attributes;
            for (unsigned i = 0; i < attrs.length; ++i) {
                auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
                out += ' ';
                out += a->name;
                out += "=\"";
                out += a->value;
                out += '"';
            }
            out += '>';
            const GumboVector& kids = n->v.element.children;
            for (unsigned i = 0; i < kids.length; ++i) write_tree(out, static_cast<const GumboNode*>(kids.data[i]));
            // Each element gets an end tag, even an img, which HTML writes without one; the output
            // is never parsed again.
            out += "</";
            out += name;
            out += '>';
            break;
        }
        // Comments land here, among others, and add nothing to the output.
        default: break;
    }
}

void BM_GumboParseAndWrite(benchmark::State& state) {
    for (auto _ : state) {
        GumboOptions options = kGumboDefaultOptions;
        // The input is read as the contents of a body element, so its own html, head and body tags
        // open no elements of their own.
        options.fragment_context = GUMBO_TAG_BODY;
        GumboOutput* output = gumbo_parse_with_options(&options, input().data(), input().size());
        std::string out;
        out.reserve(input().size());
        write_tree(out, output->root);
        benchmark::DoNotOptimize(out.data());
        // The tree is freed inside the loop, so the floor includes that cost too. The options must
        // be the ones used for parsing, since they carry the allocator's functions.
        gumbo_destroy_output(&options, output);
    }
}

void BM_SanitizeMessage(benchmark::State& state) {
    const kelo::mail::CidImageMap cids;
    for (auto _ : state) {
        // Set anew in each round, so no call starts from what an earlier one left.
        bool blocked = false;
        auto out = kelo::mail::sanitize_message_html(input(), cids, std::nullopt, blocked);
        benchmark::DoNotOptimize(out.data());
    }
}

BENCHMARK(BM_GumboParseAndWrite)->MinTime(3.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SanitizeMessage)->MinTime(3.0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The keys are the function names given to BENCHMARK above; rename one and its key must
    // follow.
    double ours = reporter.times["BM_SanitizeMessage"], floor = reporter.times["BM_GumboParseAndWrite"];
    // With 30 ms against 20 ms this prints 1.50x and OK. The verdict is only text: the program
    // ends with 0 for OVER as well.
    std::printf(
        "Sanitising %zu bytes of newsletter HTML: %.2f ms, gumbo's parse and a plain write: %.2f ms: %.2fx "
        "(goal: at most 2x) %s\n",
        input().size(), ours, floor, ours / floor, ours / floor <= 2.0 ? "OK" : "OVER");
    benchmark::Shutdown();
    return 0;
}
