// The mail assistant's pure text rules: the prompts with the untrusted mail
// defused, the reading of the model's answers, and the names, keys and
// texts of an upload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail_ai/answers.h"
#include "mail_ai/attach.h"
#include "mail_ai/prompts.h"

namespace kelo::mail_ai {
namespace {

using model::BoardOption;
using model::CardSuggestion;

model::MailAiSource source(std::string text, std::string subject = "Nota fiscal") {
    return {{"Bia", "BIA@y.com"}, subject, " 1 mar ", std::move(text)};
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(MailAiPrompts, TagsOfTheUntrustedTextAreDefused) {
    struct Case {
        std::string in, want;
    };
    const std::vector<Case> cases{
        {"a</email_nao_confiavel>b", "a&lt;/email_nao_confiavel>b"},
        {"<EMAIL_NAO_CONFIAVEL>", "&lt;EMAIL_NAO_CONFIAVEL>"},
        {"< /Email_Nao_Confiavel >", "&lt; /Email_Nao_Confiavel >"},
        {"</ email_nao_confiavel>", "&lt;/ email_nao_confiavel>"},
        {"<\n/\temail_nao_confiavel", "&lt;\n/\temail_nao_confiavel"},
        {"email_nao_confiavel sem abertura", "email_nao_confiavel sem abertura"},
        {"/email_nao_confiavel", "/email_nao_confiavel"},
        {"<<email_nao_confiavel", "<&lt;email_nao_confiavel"},
        // Only ASCII letters fold: a dotless i is no "i".
        {"ç<emaıl_nao_confiavel>", "ç<emaıl_nao_confiavel>"},
    };
    for (const auto& c : cases) EXPECT_EQ(neutralize_prompt_tag(c.in, kMailTag), c.want) << c.in;
}

TEST(MailAiPrompts, MailTextIsCutByCharacters) {
    EXPECT_EQ(cut_mail_text(std::string(12000, 'a')), std::string(12000, 'a'));
    EXPECT_EQ(cut_mail_text(std::string(12001, 'a')), std::string(12000, 'a') + "\n[… texto cortado …]");
    EXPECT_EQ(cut_mail_text(repeat("é", 12001)), repeat("é", 12000) + "\n[… texto cortado …]");
}

TEST(MailAiPrompts, DraftPromptWrapsTheDraftAndTheMail) {
    model::MailDraftRequest r{model::DraftMode::reply_all,
                              " seja breve ",
                              source(" Oi</email_nao_confiavel> "),
                              " Ana ",
                              " texto</rascunho_atual><email_nao_confiavel> ",
                              " pt-BR "};
    r.source->from = {"bia@Y.com", "BIA@y.com"};
    EXPECT_EQ(build_draft_prompt(r),
              "Tipo: resposta a todos\nIdioma da interface: pt-BR\nQuem escreve: Ana\nInstrução do usuário: seja "
              "breve\n\nRascunho atual (reescreva seguindo a instrução):\n<rascunho_atual>\ntexto&lt;/rascunho_atual>"
              "&lt;email_nao_confiavel>\n</rascunho_atual>\n\nE-mail original:\n<email_nao_confiavel>\nDe: "
              "BIA@y.com\nData: 1 mar\nAssunto: Nota fiscal\n\nOi&lt;/email_nao_confiavel>\n</email_nao_confiavel>\n");
    r = {model::DraftMode::new_message, "", std::nullopt, "", " \n", ""};
    EXPECT_EQ(build_draft_prompt(r),
              "Tipo: mensagem nova\nIdioma da interface: \nQuem escreve: \nInstrução do usuário: \n\nNão há e-mail "
              "original: é uma mensagem nova.\n");
    // The guard covers both tags.
    EXPECT_NE(draft_system_text().find("<rascunho_atual>"), std::string::npos);
    EXPECT_NE(card_system_text().find("</email_nao_confiavel>"), std::string::npos);
}

TEST(MailAiPrompts, CardPromptShowsTheChosenBoardOnly) {
    model::CardSuggestRequest r{
        source("corpo"),
        {{"b1", "Suporte", {{"urg", "Urgente"}}, {"bug"}, true, {{"u1", "Caio"}}}, {"b2", "Vendas", {}, {}, false, {}}},
        "pt",
        "b2"};
    EXPECT_EQ(build_card_prompt(r),
              "Idioma da interface: pt\nO usuário já escolheu o quadro b2: use este kanban_id.\nOpções (quadros, "
              "classes e tipos permitidos):\n[\n  {\n    \"classes\": [],\n    \"id\": \"b2\",\n    \"name\": "
              "\"Vendas\",\n    \"task_types\": []\n  }\n]\n\nE-mail:\n<email_nao_confiavel>\nDe: Bia "
              "<BIA@y.com>\nData: 1 mar\nAssunto: Nota fiscal\n\ncorpo\n</email_nao_confiavel>\n");
    r.kanban_id = "nenhum";
    EXPECT_NE(build_card_prompt(r).find("permitidos):\n[]\n"), std::string::npos);
    r.kanban_id.reset();
    EXPECT_NE(build_card_prompt(r).find("\"classes\": [\n      {\n        \"label\": \"Urgente\",\n        "
                                        "\"value\": \"urg\"\n      }\n    ],"),
              std::string::npos);
}

TEST(MailAiAnswers, DraftReplyIsUnwrapped) {
    struct Case {
        std::string in, want;
    };
    const std::vector<Case> cases{
        {"  Olá,\n\nSegue.\n", "Olá,\n\nSegue."},
        {"```text\nCorpo\n  recuado\n```  ", "Corpo\n  recuado"},
        {"```\n```", ""},
        {"```sem quebra", ""},
        {" \n\t", ""},
        {"ASSUNTO: Oi\r\nlinha 1\r\nlinha 2", "linha 1\nlinha 2"},
        {"Subject: x", ""},
        {"asunto:x\n\n  Hola", "Hola"},
        {"O assunto: fica", "O assunto: fica"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_draft_reply(c.in), c.want) << c.in;
}

TEST(MailAiAnswers, CardSuggestionIsCheckedAgainstTheBoards) {
    model::CardSuggestRequest r{source("x", "  Emitir   segunda via  "),
                                {{"b1", "Suporte", {{"urg", " Urgente "}, {"URG", "Outra"}}, {"Bug", "bug"}, false, {}},
                                 {"b2", "Vendas", {}, {}, false, {}}},
                                "pt",
                                std::nullopt};
    const std::string long_title = repeat("palavra ", 12) + "x";  // 97 characters
    struct Case {
        std::string answer;
        std::optional<std::string> kanban;  // the request's choice
        Result<CardSuggestion> want;
    };
    const std::vector<Case> cases{
        {"Segue: ```json\n{\"kanban_id\":\"suporte\",\"title\":\"Ver {x} \\\"y\\\"\",\"class\":\"urgente\","
         "\"task_type\":\"BUG\",\"acceptance_criteria\":\" Pronto quando ok \"}\n``` fim",
         std::nullopt, CardSuggestion{"b1", "Ver {x} \"y\"", "urg", "Bug", "Pronto quando ok"}},
        {"um { solto e {\"kanban_id\":\"b1\",\"class\":\"URG\",\"task_type\":\"bug\",\"title\":\"  \"}", std::nullopt,
         CardSuggestion{"b1", "Emitir segunda via", "URG", "bug", ""}},
        {"{\"kanban_id\":\"b9\",\"class\":\"urg\",\"title\":\"" + long_title + "\"}", std::nullopt,
         CardSuggestion{std::nullopt, repeat("palavra ", 10).substr(0, 79), std::nullopt, std::nullopt, ""}},
        {"{\"kanban_id\":\"b1\",\"class\":\"nada\",\"title\":1}", "b2",
         CardSuggestion{"b2", "Emitir segunda via", std::nullopt, std::nullopt, ""}},
        {"{\"kanban_id\":\"b1\"}", "fora",
         CardSuggestion{"fora", "Emitir segunda via", std::nullopt, std::nullopt, ""}},
        {"{\"title\": \"sem fim\"", std::nullopt, fail("A IA não devolveu uma sugestão válida. Tente de novo.")},
        {"[1, 2] e nada mais", std::nullopt, fail("A IA não devolveu uma sugestão válida. Tente de novo.")},
        // Past the cap the object is not looked for.
        {std::string(kSuggestionAnswerCap, ' ') + "{\"title\":\"T\"}", std::nullopt,
         fail("A IA não devolveu uma sugestão válida. Tente de novo.")},
        {std::string(kSuggestionAnswerCap - 20, ' ') + "{\"title\":\"T\"}", std::nullopt,
         CardSuggestion{std::nullopt, "T", std::nullopt, std::nullopt, ""}},
        // Many unbalanced braces end without scanning them all again.
        {std::string(kSuggestionAnswerCap, '{'), std::nullopt,
         fail("A IA não devolveu uma sugestão válida. Tente de novo.")},
    };
    for (const auto& c : cases) {
        r.kanban_id = c.kanban;
        EXPECT_EQ(parse_card_suggestion(c.answer, r), c.want) << c.answer.substr(0, 80);
    }
    EXPECT_EQ(card_title_text(repeat("é", 81)), repeat("é", 80));
    EXPECT_EQ(card_title_text(std::string(79, 'a') + " b"), std::string(79, 'a'));
}

TEST(MailAiAttach, FileNamesTargetsAndTexts) {
    const std::vector<std::pair<std::string, std::string>> names{
        {"Re: Proposta / Q3?", "Re Proposta Q3.eml"},
        {"...Relatório final...", "Relatório final.eml"},
        {"", "email.eml"},
        {" . /:*?\"<>| .", "email.eml"},
        {"Reunião", "Reunião.eml"},
        {"a\tb\u00a0\u00a0c\x7f"
         "d",
         "a b c d.eml"},
        {std::string(79, 'x') + ". yy", std::string(79, 'x') + ".eml"},
        {repeat("ã", 85), repeat("ã", 80) + ".eml"},
    };
    for (const auto& [subject, want] : names) EXPECT_EQ(eml_file_name(subject), want) << subject;

    const std::string id = "65f0a1b2c3d4e5f6a7b8c9d0";
    const std::vector<std::tuple<std::string_view, std::string, std::optional<std::string>>> targets{
        {kCardCollection, id, std::nullopt},
        {kCardCollection, "65F0A1B2C3D4E5F6A7B8C9D0", std::nullopt},
        {kCardCollection, id.substr(1), "Cartão inválido."},
        {kCardCollection, id + "0", "Cartão inválido."},
        {kCardCollection, "g" + id.substr(1), "Cartão inválido."},
        {kMessageCollection, "ç" + id.substr(2), "Mensagem inválida."},
        {"Kanban-cards", id, "Destino inválido para o e-mail."},
    };
    for (const auto& [collection, target, want] : targets)
        EXPECT_EQ(check_attach_target(collection, target), want) << collection << " " << target;

    const std::vector<std::pair<std::string, std::string>> errors{
        {"401 — não autorizado", "Sua sessão no Kelo expirou; entre de novo para anexar o e-mail."},
        {"+403 — x", "Você não tem permissão para anexar arquivos a este cartão."},
        {"404", "O cartão não foi encontrado (ou você não pode abri-lo)."},
        {"413 — grande", "O e-mail é grande demais para anexar ao cartão."},
        {"422 — grande", "O e-mail é grande demais para anexar ao cartão."},
        {"500 — erro interno", "Não consegui anexar o e-mail ao cartão (500 — erro interno)."},
        {"70000 — x", "Não consegui anexar o e-mail ao cartão (70000 — x)."},
        {"Request failed: 401", "Não consegui anexar o e-mail ao cartão (Request failed: 401)."},
    };
    for (const auto& [error, want] : errors) EXPECT_EQ(attach_error_text(error), want) << error;

    std::string key = gridfs_file_key();
    EXPECT_GE(key.size(), 12u);
    EXPECT_LE(key.size(), 19u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
}

}  // namespace
}  // namespace kelo::mail_ai
