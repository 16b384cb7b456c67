// The titles of the back end's tools, as the page's tool chips get them.
#include <gtest/gtest.h>

#include "chat/events.h"
#include "chat/tool_titles.h"
#include "fakes/test_app.h"

namespace kelo::chat {
namespace {

using Json = nlohmann::json;

TEST(ToolTitles, TheToolsTitleElseItsAnnotationsTitleOnOneLine) {
    Json list = Json::parse(R"([
        {"name": "vendas_por_mes", "title": "Vendas por mês", "annotations": {"title": "outro"}},
        {"name": "clientes", "annotations": {"title": "Maiores clientes", "readOnlyHint": true}},
        {"name": "caixa", "title": "  \t ", "annotations": {"title": "Saldo de caixa"}},
        {"name": "funil", "title": "Funil\ncomercial \u0007 de  dezembro"},
        {"name": "metas", "title": 7, "annotations": {"title": null}},
        {"name": "sem_titulo", "description": "x"},
        {"title": "sem nome"},
        "texto"
    ])");
    list.push_back({{"name", "longo"}, {"title", std::string(119, 'a') + "ção"}});
    const ToolTitles titles(list);
    struct Case {
        std::string name, title;
    } cases[] = {
        {"vendas_por_mes", "Vendas por mês"},
        {"clientes", "Maiores clientes"},
        {"caixa", "Saldo de caixa"},  // a blank title counts as none
        {"funil", "Funil comercial de dezembro"},
        {"metas", ""},
        {"sem_titulo", ""},
        {"desconhecida", ""},
        {"longo", std::string(119, 'a')},  // cut before a character that does not fit whole
        // A command-line agent's name for a back-end tool.
        {"mcp__kelo-api__vendas_por_mes", "Vendas por mês"},
        {"mcp__kelo-api__", ""},
        {"mcp__vendas_por_mes", ""},
        {"xmcp__kelo-api__vendas_por_mes", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(titles.of(c.name), c.title) << c.name;

    for (const char* list : {"null", "{}", R"({"tools": []})", "[]"})
        EXPECT_EQ(ToolTitles(Json::parse(list)).of("vendas_por_mes"), "") << list;
}

TEST(ToolTitles, AToolCallAnAgentReportsCarriesTheTitle) {
    test::TestApp app;
    const ToolTitles titles(Json::parse(R"([{"name": "vendas_por_mes", "title": "Vendas por mês"}])"));
    StreamEmitter emitter(app.app(), "req-7", 2, &titles);
    emitter(providers::ToolCallEvent{"mcp__kelo-api__vendas_por_mes", "{\"meses\":3}"});
    emitter(providers::ToolCallEvent{"Read", "{}"});
    StreamEmitter untitled(app.app(), "req-7", 0);
    untitled(providers::ToolCallEvent{"vendas_por_mes", "{}"});

    auto events = app.events().snapshot();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].event, "chat:tool_call");
    EXPECT_EQ(events[0].payload_json, R"({"request_id":"req-7","name":"mcp__kelo-api__vendas_por_mes","index":3,)"
                                      R"("input_preview":"{\"meses\":3}","title":"Vendas por mês"})");
    EXPECT_EQ(Json::parse(events[1].payload_json)["title"], "");
    EXPECT_EQ(Json::parse(events[2].payload_json)["title"], "");
}

}  // namespace
}  // namespace kelo::chat
