// Every shared record goes through its writer and back through its readers
// unchanged, in each of its forms.
#include "json/json.h"
#include "model/api_results.h"
#include "model/calendar_results.h"
#include "model/chat_results.h"
#include "model/mail_account.h"
#include "model/mail_ai_records.h"
#include "model/mail_ai_results.h"
#include "model/mail_message.h"
#include "model/mail_results.h"
#include "model/provider_results.h"
#include "model/session_results.h"
#include "model/signin_results.h"
#include "model/sync_scope.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <typeinfo>

namespace {

namespace json = kelo::json;
using namespace kelo::model;

// Takes one sample through the three writers, then reads it back four ways: object text, object
// value, array value and array text. T needs operator== for the final comparisons. A failed ASSERT
// returns from this helper alone, so the remaining checks of that sample are skipped while the
// calling test goes on to its next sample.
template <class T>
void check_round_trip(const T& sample) {
    // Failures in here report the same lines whatever the type, so the trace adds the type to the
    // message. The text of typeid names depends on the compiler and may be mangled.
    SCOPED_TRACE(typeid(T).name());
    const std::string text = json::to_text(sample);
    // One writer: the text and the command-result value agree.
    EXPECT_EQ(json::to_ordered(sample).dump(), text);
    // The stored form holds the same keys and values, sorted.
    EXPECT_EQ(nlohmann::json(json::to_ordered(sample)), json::to_value(sample));
    // Comparing dumps is stricter than comparing values: nlohmann treats 1 and 1.0 as equal, but
    // their texts differ. Parsing into nlohmann::json also sorts the keys, which puts both sides
    // in the same order.
    EXPECT_EQ(json::to_value(sample).dump(), nlohmann::json::parse(text).dump());

    auto from_text = json::from_text<T>(text);
    ASSERT_TRUE(from_text) << from_text.error();
    EXPECT_EQ(*from_text, sample);

    auto from_value = json::from_value<T>(json::to_value(sample));
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(*from_value, sample);

    // The array form: the field values in order.
    nlohmann::json array = nlohmann::json::array();
    // The ordered value keeps declaration order, which the array form depends on; to_value would
    // give alphabetical order. It needs a name because items() refers to it during the loop. For
    // kAna the array holds the name, then the address. Nested records remain objects, so one call
    // tests the array form of the outermost record only. A key left out by the writer would have
    // no slot, and later values would move up.
    const auto ordered = json::to_ordered(sample);
    for (const auto& item : ordered.items()) array.push_back(nlohmann::json(item.value()));
    auto from_array = json::from_value<T>(array);
    ASSERT_TRUE(from_array) << from_array.error() << " " << array.dump();
    EXPECT_EQ(*from_array, sample);
    auto from_array_text = json::from_text<T>(array.dump());
    ASSERT_TRUE(from_array_text) << from_array_text.error();
    EXPECT_EQ(*from_array_text, sample);
}

// The quotes need escaping in JSON and the accented letters take several bytes in UTF-8, so each
// record that embeds this address tests both.
const MailAddress kAna{"Ana \"Bia\" Çé", "ana@x.com.br"};
// 4294967295 is the largest 32-bit unsigned number and would not fit a signed 32-bit field. The
// tab in the subject has to be escaped in the text.
const MailSummary kSampleSummary{
    "acc-1", "Caixa/Ação", 4294967295u, 17,   kAna,   "Re: olá\tmundo", "2024-05-01T10:00:00Z",
    true,    false,        true,        true, "<a@b>"};
const MailAiSource kSampleSource{kAna, "Assunto", "2024-01-02", "linha 1\nlinha 2"};
const MailAccount kSampleAccount{"id-1",
                                 "Trabalho",
                                 "Ana",
                                 "ana@x.com",
                                 "ana",
                                 {"imap.x.com", 993, MailSecurity::tls},
                                 {"smtp.x.com", 587, MailSecurity::start_tls},
                                 "-- \nAna",
                                 MailAuth::oauth_microsoft,
                                 false};

TEST(RoundTrip, MailRecords) {
    check_round_trip(MailServer{"localhost", 0, MailSecurity::plain});
    check_round_trip(kSampleAccount);
    // The second value ends in a backslash followed by a quote, two characters that each need
    // their own escape. The next sample has the same account with both optionals absent.
    check_round_trip(MailAccountInput{kSampleAccount, "senha\\\"", "sess-1"});
    check_round_trip(MailAccountInput{kSampleAccount, std::nullopt, std::nullopt});
    check_round_trip(MailFolder{"[Gmail]/Lixeira", "Lixeira", MailFolderRole::trash, false, 12});
    check_round_trip(kAna);
    check_round_trip(kSampleSummary);
    // 18446744073709551615 is 2^64 - 1, which a signed 64-bit integer cannot hold and a double
    // would round.
    check_round_trip(MailAttachment{3, "relatório.pdf", "application/pdf", 18446744073709551615ull});
    check_round_trip(MailMessage{kSampleSummary,
                                 {kAna, {"", "b@x"}},
                                 {},
                                 {kAna},
                                 "<m@x>",
                                 {"<a@x>", "<b@x>"},
                                 "corpo\r\n",
                                 "<p>oi</p>",
                                 true,
                                 {{0, "a.txt", "text/plain", 5}},
                                 "servidor indisponível"});
    // The counterpart of the full message above: empty lists must come back empty, and the absent
    // optionals must stay distinct from the empty strings beside them.
    check_round_trip(MailMessage{kSampleSummary, {}, {}, {}, "", {}, "", std::nullopt, false, {}, std::nullopt});
    check_round_trip(OutgoingMail{"acc-1", {kAna}, {}, {kAna}, "s", "b", "<r@x>", {"<r@x>"}, {"att-1", "att-2"}});
    check_round_trip(AccountError{"acc-1", "IMAP: falhou"});
}

TEST(RoundTrip, LinkAndAiRecords) {
    check_round_trip(MailCardLink{"<m>", "acc", "k1", "c1", "Título", "2024-05-01T10:00:00Z"});
    check_round_trip(MailRequestLink{"<m>", "acc", "k1", "Quadro", "t1", {"u1", "u2"}, "Pedido", ""});
    check_round_trip(kSampleSource);
    // Each listed mode has to survive both directions. The list is written by hand, so a new
    // enumerator is tested only once it is added here.
    for (auto mode : {DraftMode::new_message, DraftMode::reply, DraftMode::reply_all, DraftMode::forward}) {
        check_round_trip(MailDraftRequest{mode, "seja breve", kSampleSource, "Ana", "rascunho", "pt-BR"});
    }
    check_round_trip(MailDraftRequest{DraftMode::new_message, "", std::nullopt, "", "", ""});
    check_round_trip(BoardClass{"bug", "Defeito"});
    check_round_trip(BoardPerson{"u1", "Ana"});
    BoardOption board{"b1", "Suporte", {{"bug", "Defeito"}}, {"tarefa"}, true, {{"u1", "Ana"}}};
    check_round_trip(board);
    // The same board appears twice, which puts lists of records inside a list of records. The next
    // sample has an empty list and no final value.
    check_round_trip(CardSuggestRequest{kSampleSource, {board, board}, "pt-BR", "b1"});
    check_round_trip(CardSuggestRequest{kSampleSource, {}, "en", std::nullopt});
    check_round_trip(SyncScope{"u1", {"c1", "c2"}});
}

TEST(RoundTrip, ResultRecords) {
    check_round_trip(PickedAttachment{"p1", "foto.jpg", 123456});
    check_round_trip(CalendarEventItem{"cal", "ev", "Reunião", "2024-05-01T10:00:00-03:00", "2024-05-01", true,
                                       "Sala 1", "https://calendar.example/ev"});
    // The -17 checks that a negative number keeps its sign.
    check_round_trip(ConversationSummary{"c1", "Nome", "vendas", -17, true, false, 3, "s1"});
    check_round_trip(ApiExplorerResponse{404, false, "{\"e\":1}", "application/json", 12, 3});
    check_round_trip(ProviderCheckResult{false, ProviderCheckKind::not_installed, "Não instalado",
                                         ProviderHint{"bash", "npm i -g x", "https://x", "k.label", "k.note"}});
    check_round_trip(IdentityStatus{true, true, false});
    check_round_trip(OAuthSignInResult{"s1", "a@x", "Ana"});
    check_round_trip(UnifiedMailList{{kSampleSummary}, {{"acc-2", "falhou"}}, {"acc-3"}});
    // Equal neighbours in a list must both be kept, so the result has two summaries again.
    check_round_trip(NewMailReport{{kSampleSummary, kSampleSummary}, {}});
    check_round_trip(MailPage{{kSampleSummary}, 100, 50, "sem rede"});
    check_round_trip(CardSuggestion{"b1", "Título", "bug", "tarefa", "- funciona"});
    check_round_trip(GoogleClientInfo{GoogleClientSource::build, "id.apps"});
    check_round_trip(MailDraft{"Olá,\n"});
    // The four counts differ, so a value read into a neighbouring field makes the comparison fail.
    check_round_trip(CalSyncReport{1, 2, 3, 4, {"e1"}, {"x", "y"}});
    check_round_trip(
        CalGoogleStatus{true, true, "a@x", {{"c1", "Agenda", "#fff", true, true, false}}, "ontem", "", true});
    check_round_trip(ChatReply{"resposta", 2, ChatUsage{10, 20}});
}

}  // namespace
