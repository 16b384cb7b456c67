// The loopback services of the screens' end-to-end test, run as a child of
// the Python test: the fake Kelo back end (the standard accounts and
// companies, a prepared chat domain with one tool) and the fake Anthropic
// API. A chat turn first gets an answer that calls the tool; running the
// tool makes the next answer the final one, a text with a bar chart, four
// KPI cards and a table with a right-aligned column. Once both listen it prints one JSON line:
//   {"backend", "anthropic", "api_key", "user", "password", "company", "other_company"}
// then answers one JSON line per request line on stdin:
//   {"rearm": true} -> {"ok": true}   the next turn starts with the tool call again
//   {"huge": bytes} -> {"ok": true, "chars": n}   the next answer is a text of that
//                      many bytes (n characters), streamed in pieces of 64 KB
// Both stop when stdin closes.
#include <algorithm>
#include <iostream>
#include <string>
#include <nlohmann/json.hpp>

#include "fakes/anthropic_fake.h"
#include "fakes/chat_answers.h"
#include "fakes/kelo_backend.h"
#include "fakes/kelo_backend_chat.h"
#include "fakes/kelo_backend_session.h"

namespace {

using kelo::test::AnthropicFake;
using kelo::test::FakeAnswer;
using Json = nlohmann::json;

void say(const Json& line) {
    std::cout << line.dump() << std::endl;  // flushed: the test waits for each line
}

FakeAnswer tool_call_answer() {
    FakeAnswer a;
    a.deltas = {"Vou consultar as vendas."};
    a.tool_calls = {{"call-1", "sales_by_month", R"({"ano":2026})"}};
    return a;
}

std::string fence(const Json& block) { return "```kelo-block\n" + block.dump() + "\n```\n"; }

FakeAnswer final_answer() {
    Json bar = {
        {"type", "bar_chart"},
        {"title", "Faturamento por mês"},
        {"data",
         {{"labels", {"Out", "Nov", "Dez"}}, {"series", {{{"name", "Faturamento"}, {"values", {120, 135, 150}}}}}}},
        {"config", {{"orientation", "vertical"}, {"stacked", false}}}};
    std::string text = "Aqui está o faturamento do trimestre:\n\n" + fence(bar) + "\n";
    const char* kpis[][2] = {
        {"Vendas", "R$ 405 mil"}, {"Pedidos", "1.240"}, {"Ticket médio", "R$ 327"}, {"Margem", "18%"}};
    for (const auto& k : kpis) text += fence({{"type", "kpi_card"}, {"title", k[0]}, {"value", k[1]}, {"trend", "up"}});
    text += "\n| Mês | Faturamento |\n|:--|--:|\n| Out | 120 |\n| Nov | 135 |\n\nO faturamento cresceu nos três meses.";
    // Streamed in small pieces, so that the page sees many chunks.
    FakeAnswer a;
    a.deltas.clear();
    for (std::size_t at = 0; at < text.size();) {
        std::size_t n = std::min<std::size_t>(24, text.size() - at);
        while (at + n < text.size() && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) ++n;
        a.deltas.push_back(text.substr(at, n));
        at += n;
    }
    return a;
}

}  // namespace

int main() {
    try {
        kelo::test::KeloBackendFake backend;
        kelo::test::SessionBackend session(backend);
        session.add_standard_world();
        AnthropicFake vendor;
        // Each event of the stream comes 20 ms after the one before, so that
        // the page shows the answer growing over many frames even on a slow
        // machine.
        vendor.set_shape({.pause = std::chrono::milliseconds(20)});
        vendor.set_models({{"data", Json::array({{{"id", "claude-e2e"}, {"display_name", "Claude E2E"}}})}});
        vendor.set_answer(tool_call_answer());
        kelo::test::serve_chat_prepare(backend, {{"system_prompt", "Prompt de vendas."},
                                                 {"tools", Json::array({{{"name", "sales_by_month"},
                                                                         {"annotations", {{"title", "Vendas por mês"}}},
                                                                         {"description", "faturamento por mês"},
                                                                         {"input_schema", {{"type", "object"}}}}})}});
        kelo::test::serve_chat_tools(backend, {{"sales_by_month", [&vendor](const Json&, const std::string& id) {
                                                    vendor.set_answer(final_answer());
                                                    return kelo::test::tool_ok(id, {{"meses", {120, 135, 150}}});
                                                }}});
        say({{"backend", backend.base_url()},
             {"anthropic", vendor.base_url()},
             {"api_key", "sk-ant-test"},
             {"user", "bia"},
             {"password", "segredo-bia"},
             {"company", "acme_db"},
             {"other_company", "beta_db"}});
        for (std::string line; std::getline(std::cin, line);) {
            auto request = Json::parse(line, nullptr, false);
            if (request.is_object() && request.contains("rearm")) {
                vendor.set_answer(tool_call_answer());
                say({{"ok", true}});
            } else if (request.is_object() && request.contains("huge")) {
                // The next answer: that many bytes, streamed in pieces of 64 KB.
                std::size_t chars = 0;
                auto text = kelo::test::long_answer(request["huge"].get<std::size_t>(), chars);
                vendor.set_answer(kelo::test::streamed_text(text, 64 * 1024));
                say({{"ok", true}, {"chars", chars}});
            } else {
                say({{"error", "unknown request"}});
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "screens services: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
