// The fixed formatting text: its structure, block types and line ends.
#include <gtest/gtest.h>

#include "chat/formatting_protocol.h"

namespace kelo::chat {
namespace {

// Checks the text by its fixed marks rather than in full: it ends in exactly one CRLF, and each
// line feed follows a carriage return.
TEST(FormattingProtocol, StructureAndCrlfLineEnds) {
    std::string_view text = formatting_protocol();
    EXPECT_TRUE(text.starts_with("# Kelo Assistant — Formatting Protocol\r\n"));
    EXPECT_TRUE(text.ends_with("\r\n"));
    EXPECT_FALSE(text.ends_with("\r\n\r\n"));
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
        }
    }
    const char* headings[] = {
        "\r\n## Escrevendo dados via ferramentas MCP (`create_*`/`update_*`/`patch_*`)\r\n",
        "\r\n## Quando usar blocos visuais\r\n",
        "\r\n## Como emitir um bloco\r\n",
        "\r\nREGRAS DURAS:\r\n",
        "\r\n### Exemplo correto — 1 bloco\r\n",
        "\r\n### Exemplo correto — varios KPIs lado a lado\r\n",
        "\r\n### Exemplo ERRADO (nao faca isso)\r\n",
        "\r\n## Catalogo completo\r\n",
        "\r\n## Regras\r\n",
        "\r\n## REGRA HARD-DURA: ZERO DADOS MOCKADOS\r\n",
    };
    // Each search starts where the last heading was found, so the headings must also come in this
    // order. It starts at the heading and not behind it, because the CRLF that closes one heading
    // may be the one that opens the next.
    std::size_t at = 0;
    for (const char* h : headings) {
        auto found = text.find(h, at);
        ASSERT_NE(found, std::string_view::npos) << h;
        at = found;
    }
    const char* types[] = {"bar_chart",        "line_chart", "pie_chart",   "kpi_card", "data_table",
                           "progress_bar",     "gauge",      "status_list", "timeline", "funnel",
                           "comparison_table", "heatmap",    "action_card"};
    // substr would throw if the heading were absent, but the loop above has already asserted it.
    // Searching from here keeps examples earlier in the text from counting.
    auto catalogue = text.substr(text.find("## Catalogo completo"));
    for (const char* t : types) {
        // Each type needs its own heading followed directly by a JSON example whose first key
        // names the same type.
        EXPECT_NE(catalogue.find(std::string("### `") + t + "`\r\n\r\n```json\r\n{\"type\": \"" + t + "\""),
                  std::string_view::npos)
            << t;
    }
    EXPECT_NE(text.find("mcp__kelo-api__*"), std::string_view::npos);
    EXPECT_NE(text.find("```kelo-block\r\n"), std::string_view::npos);
}

}  // namespace
}  // namespace kelo::chat
