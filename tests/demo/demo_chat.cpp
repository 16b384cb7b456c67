/*
 * Scripts a chat in which a fake model calls a tool and then answers with rich blocks. A prepare
 * request picks a scene from the words of the question and sets the model's next answer to that
 * scene's tool call. When the back end runs the tool, its handler sets the model's answer again,
 * now to the scene's final text. The steps of a turn must come in that order, because both write
 * the same answer of the model. Requests for a mail draft are recognised by their system prompt
 * and answered apart from this.
 */
#include "demo_chat.h"

#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "fakes/chat_answers.h"
#include "fakes/kelo_backend_chat.h"

namespace kelo::demo {

namespace {

using Json = nlohmann::json;
using test::block_fence;

// One scripted turn. `tool` is the key that joins the three places it is used: the list of tools
// sent to the client, the model's call and the function that runs.
struct Scene {
    const char* tool;
    const char* title;  // the name a person reads for the tool
    const char* description;
    const char* arguments;  // JSON text of the model's call
    const char* intro;      // what the model says before calling the tool
    Json result;            // what the back end's tool answers
    std::string answer;     // the final text, blocks included
};

Json series(const char* name, std::vector<int> values) { return {{"name", name}, {"values", values}}; }

// The figures agree with each other, so change them together. The months add up to 517, the value
// of the sales card; the orders 351, 372, 409 and 472 add up to 1,604; and 517,000 divided by
// 1,604 is about 322, the average ticket.
std::string sales_answer() {
    Json bar = {
        {"type", "bar_chart"},
        {"title", "Faturamento por mês (R$ mil)"},
        {"data", {{"labels", {"Set", "Out", "Nov", "Dez"}}, {"series", {series("Faturamento", {112, 120, 135, 150})}}}},
        {"config", {{"orientation", "vertical"}, {"stacked", false}}}};
    std::string text = "Aqui está o faturamento do último quadrimestre:\n\n" + block_fence(bar) + "\n";
    // Each row is title, value and delta.
    const char* kpis[][3] = {{"Vendas", "R$ 517 mil", "+12%"},
                             {"Pedidos", "1.604", "+8%"},
                             {"Ticket médio", "R$ 322", "+3%"},
                             {"Margem", "18,4%", "-0,6 p.p."}};
    // The trend follows the first character of the delta: "-0,6 p.p." gives "down", while the
    // three that begin with "+" give "up".
    for (const auto& k : kpis)
        text += block_fence({{"type", "kpi_card"},
                             {"title", k[0]},
                             {"value", k[1]},
                             {"delta", k[2]},
                             {"trend", k[2][0] == '-' ? "down" : "up"}});
    // The leading newline sets the Markdown table apart from the last block. The colons in its
    // second row align the columns left, right, right and centre.
    text +=
        "\n| Mês | Faturamento | Pedidos | Variação |\n"
        "|:----------|------------:|--------:|:--------:|\n"
        "| Setembro  | R$ 112 mil  |     351 |    —     |\n"
        "| Outubro   | R$ 120 mil  |     372 |   +7%    |\n"
        "| Novembro  | R$ 135 mil  |     409 |   +12%   |\n"
        "| Dezembro  | R$ 150 mil  |     472 |   +11%   |\n\n"
        "O faturamento **cresceu nos quatro meses**; a margem caiu um pouco com as promoções de dezembro.";
    return text;
}

std::string customers_answer() {
    // Each row uses the keys declared in `columns`. Totals are plain numbers and dates are ISO
    // text, with the column's type saying how they are meant to be shown.
    Json table = {
        {"type", "data_table"},
        {"title", "Maiores clientes em 2026"},
        {"columns",
         {{{"key", "cliente"}, {"label", "Cliente"}, {"type", "text"}},
          {{"key", "cidade"}, {"label", "Cidade"}, {"type", "text"}},
          {{"key", "total"}, {"label", "Total"}, {"type", "currency"}},
          {{"key", "ultima"}, {"label", "Última compra"}, {"type", "date"}}}},
        {"rows",
         {{{"cliente", "Padaria São João"}, {"cidade", "São Paulo"}, {"total", 84250.5}, {"ultima", "2026-12-11"}},
          {{"cliente", "Construtora Araújo & Filhos"},
           {"cidade", "Belo Horizonte"},
           {"total", 71980},
           {"ultima", "2026-12-02"}},
          {{"cliente", "Farmácia Boa Saúde"}, {"cidade", "Curitiba"}, {"total", 55410.9}, {"ultima", "2026-11-28"}},
          {{"cliente", "Açougue Irmãos Sá"}, {"cidade", "Recife"}, {"total", 40120}, {"ultima", "2026-12-14"}},
          {{"cliente", "Café Pão de Queijo"}, {"cidade", "Goiânia"}, {"total", 38775.25}, {"ultima", "2026-10-30"}}}}};
    // The slices are the table's totals in thousands, rounded, and the remainder fills up to the
    // 517 of sales_answer(). The first three make 84 + 72 + 55 = 211, and 211 of 517 is the 41% in
    // the closing sentence.
    Json pie = {{"type", "pie_chart"},
                {"title", "Participação no faturamento"},
                {"data",
                 {{"items",
                   {{{"name", "Padaria São João"}, {"value", 84}},
                    {{"name", "Construtora Araújo"}, {"value", 72}},
                    {{"name", "Farmácia Boa Saúde"}, {"value", 55}},
                    {{"name", "Demais clientes"}, {"value", 306}}}}}}};
    return "Estes são os cinco maiores clientes do ano:\n\n" + block_fence(table) + "\n" + block_fence(pie) +
           "\nJuntos, os três primeiros respondem por **41%** do faturamento.";
}

// The blocks share their numbers: 31 closed out of 420 contacts is the 7.4% in the text, the 180
// proposals appear in the funnel and in the goals, and 4 renewals of 12 leave the eight contracts
// of the action card.
std::string pipeline_answer() {
    Json funnel = {{"type", "funnel"},
                   {"title", "Funil comercial de dezembro"},
                   {"stages",
                    {{{"name", "Contatos"}, {"value", 420}},
                     {{"name", "Propostas"}, {"value", 180}},
                     {{"name", "Negociação"}, {"value", 74}},
                     {{"name", "Fechados"}, {"value", 31}}}}};
    Json status = {{"type", "status_list"},
                   {"title", "Metas da equipe"},
                   {"items",
                    {{{"label", "Novos clientes"}, {"status", "ok"}, {"value", "31 de 25"}},
                     {{"label", "Propostas enviadas"}, {"status", "warn"}, {"value", "180 de 200"}},
                     {{"label", "Renovações"}, {"status", "critical"}, {"value", "4 de 12"}}}}};
    Json action = {{"type", "action_card"},
                   {"title", "Renovações atrasadas"},
                   {"description", "Oito contratos vencem até 31/12 sem proposta de renovação."},
                   {"action_label", "Ver contratos"},
                   {"severity", "warn"}};
    return "O funil deste mês:\n\n" + block_fence(funnel) + "\n" + block_fence(status) + "\n" + block_fence(action) +
           "\nA conversão de contato em venda ficou em 7,4%, acima da meta de 6%.";
}

std::string cash_answer() {
    // Both series need one value for each of the six labels. August is the one month where money
    // out exceeds money in, 300 against 295, as the closing sentence says.
    Json line = {
        {"type", "line_chart"},
        {"title", "Saldo de caixa (R$ mil)"},
        {"data",
         {{"labels", {"Jul", "Ago", "Set", "Out", "Nov", "Dez"}},
          {"series",
           {series("Entradas", {310, 295, 330, 352, 370, 401}), series("Saídas", {280, 300, 305, 320, 341, 360})}}}},
        {"config", {{"smooth", true}}}};
    // The value 1.6 lies between the marks at 1.5 and 3, and the last mark equals `max`, so the
    // marks reach the end of the scale.
    Json gauge = {
        {"type", "gauge"},
        {"title", "Liquidez corrente"},
        {"value", 1.6},
        {"min", 0},
        {"max", 3},
        {"thresholds",
         {{{"at", 1}, {"color", "critical"}}, {{"at", 1.5}, {"color", "warn"}}, {{"at", 3}, {"color", "ok"}}}}};
    Json timeline = {
        {"type", "timeline"},
        {"title", "Próximos vencimentos"},
        {"events",
         {{{"date", "2026-12-20"}, {"label", "Folha de pagamento"}, {"description", "R$ 142 mil"}},
          {{"date", "2026-12-22"}, {"label", "13º salário (2ª parcela)"}, {"description", "R$ 71 mil"}},
          {{"date", "2027-01-10"}, {"label", "Fornecedor de embalagens"}, {"description", "R$ 18,5 mil"}}}}};
    return "O caixa dos últimos seis meses:\n\n" + block_fence(line) + "\n" + block_fence(gauge) + "\n" +
           block_fence(timeline) + "\nAs entradas superaram as saídas em todos os meses, menos em agosto.";
}

// Built on the first call and kept until the program ends, so references to its elements stay
// valid in the handlers that hold them. The order matters: scene_for() returns an index into this
// list.
const std::vector<Scene>& scenes() {
    static const std::vector<Scene> all = {
        {"vendas_por_mes",
         "Vendas por mês",
         "faturamento, pedidos e margem por mês",
         R"({"ano":2026,"meses":4})",
         "Vou consultar as vendas dos últimos meses.",
         {{"meses", {112, 120, 135, 150}}},
         sales_answer()},
        {"clientes_principais",
         "Clientes principais",
         "os clientes que mais compraram no período",
         R"({"ano":2026,"limite":5})",
         "Vou buscar os maiores clientes do ano.",
         {{"clientes", 5}},
         customers_answer()},
        {"funil_comercial",
         "Funil comercial",
         "as etapas do funil de vendas e as metas da equipe",
         R"({"mes":"2026-12"})",
         "Vou montar o funil comercial do mês.",
         {{"etapas", 4}},
         pipeline_answer()},
        {"fluxo_de_caixa",
         "Fluxo de caixa",
         "entradas, saídas e vencimentos do caixa",
         R"({"meses":6})",
         "Vou consultar o fluxo de caixa.",
         {{"meses", 6}},
         cash_answer()},
    };
    return all;
}

// The scene a question asks for by its words; one after the other when it
// names none.
std::size_t scene_for(std::string question, std::size_t turn) {
    // The cast to unsigned char is needed because tolower() is undefined for negative values,
    // which the bytes of accented letters can be.
    for (auto& c : question) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Row i belongs to scenes()[i], so a new scene needs its row at the same place. The entries
    // are lower-case stems without accents, found anywhere in the text: "venda" also matches
    // "Vendas".
    static const std::vector<std::vector<const char*>> words = {
        {"venda", "fatura", "pedido", "margem"},
        {"cliente", "compra"},
        {"funil", "meta", "proposta", "equipe"},
        {"caixa", "financ", "pagamento", "vencimento"},
    };
    // The earliest row with a match wins. A question with both "cliente" and "pedido" gets scene
    // 0, because "pedido" stands in the first row.
    for (std::size_t i = 0; i < words.size(); ++i)
        for (const char* w : words[i])
            if (question.find(w) != std::string::npos) return i;
    // With four scenes, turn 5 gives 5 % 4 = 1, the customers.
    return turn % scenes().size();
}

// A request of the mail's AI draft (its system prompt is the mail
// drafter's) gets a mail body in plain text, whatever the chat's turn.
constexpr const char* kDraftPromptStart = "Você redige e-mails";
constexpr const char* kDraftAnswer =
    "Olá,\n\nObrigada pela mensagem. Recebi as informações e vou revisá-las com a equipe ainda hoje.\n\n"
    "Até sexta-feira envio a proposta atualizada, com os prazos de entrega e as condições de pagamento. Se "
    "precisar de algo antes disso, é só me avisar.\n\nUm abraço,";

// A body without a system prompt, or with one that is not a string, counts as chat. The type check
// comes first because get_ref() throws on another type.
bool asks_for_mail_draft(const Json& body) {
    auto system = body.find("system");
    return system != body.end() && system->is_string() &&
           system->get_ref<const std::string&>().starts_with(kDraftPromptStart);
}

// The model's first answer of a turn: the intro as text, then one call of the scene's tool. The
// turn number in the id keeps the calls of different turns apart.
test::FakeAnswer tool_call(const Scene& scene, std::size_t turn) {
    test::FakeAnswer a;
    a.deltas = {scene.intro};
    a.tool_calls = {{"call-" + std::to_string(turn), scene.tool, scene.arguments}};
    return a;
}

}  // namespace

// The handlers registered here hold `this` and the model, so both must outlive their use by the
// back end. The object must not move either.
DemoChat::DemoChat(test::KeloBackendFake& backend, test::AnthropicFake& model) : model_(model) {
    // Each event of the stream comes a little after the one before, so that
    // the answer visibly grows in the window.
    model_.set_shape({.pause = std::chrono::milliseconds(15)});
    model_.set_models({{"data", Json::array({{{"id", "claude-demo"}, {"display_name", "Claude Demonstração"}}})}});
    // Stands until the first prepare request replaces it.
    model_.set_answer(test::streamed_text("Olá! Pergunte sobre vendas, clientes, funil comercial ou caixa."));
    // A draft gets its text from here and leaves the answer set for the chat untouched, so a draft
    // asked for in the middle of a turn does not disturb it.
    model_.choose_answers([](const Json& body) -> std::optional<test::FakeAnswer> {
        if (asks_for_mail_draft(body)) return test::streamed_text(kDraftAnswer);
        return std::nullopt;
    });

    Json tools = Json::array();
    std::map<std::string, test::FakeToolFn> runs;
    // `scene` must stay a reference. The tool functions below capture it and run long after the
    // loop, which works because it names an element of the static list and not a copy local to the
    // loop.
    for (const auto& scene : scenes()) {
        tools.push_back({{"name", scene.tool},
                         {"title", scene.title},
                         {"description", scene.description},
                         {"input_schema", {{"type", "object"}}}});
        // Running the tool moves the script on: the answer set here is the one the model gives
        // once it is asked again with the tool's result.
        runs[scene.tool] = [this, &scene](const Json&, const std::string& id) {
            model_.set_answer(test::streamed_text(scene.answer));
            return test::tool_ok(id, scene.result);
        };
    }
    const Json prepared = {{"system_prompt", "Você é o assistente da Acme. Responda em português."}, {"tools", tools}};
    backend.route("GET", "/app/prepare", [this, prepared](const test::BackendCall& call, test::FakeResponder& res) {
        // Counts each prepare request from 0, also those whose words name a scene. The call ids
        // use turn + 1, so the first is "call-1".
        const std::size_t turn = turns_++;
        const std::size_t scene = scene_for(call.query_value("message").value_or(""), turn);
        // Set before the response goes out, so that the tool call is in place when the client
        // turns to the model.
        model_.set_answer(tool_call(scenes()[scene], turn + 1));
        test::send_json(res, 200, prepared);
    });
    test::serve_chat_tools(backend, std::move(runs));
}

}  // namespace kelo::demo
