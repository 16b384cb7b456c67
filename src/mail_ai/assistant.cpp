#include "mail_ai/assistant.h"

#include "mail_ai/answers.h"
#include "mail_ai/prompts.h"

namespace kelo::mail_ai {

Result<model::MailDraft> draft_mail(const providers::ProviderConfig& config, const model::MailDraftRequest& request,
                                    std::chrono::seconds limit) {
    auto answer = run_mail_ai(config, draft_system_text(), build_draft_prompt(request), limit);
    if (!answer) return fail(std::move(answer.error()));
    std::string body = clean_draft_reply(*answer);
    if (body.empty()) return fail("A IA devolveu um rascunho vazio. Tente de novo.");
    return model::MailDraft{std::move(body)};
}

Result<model::CardSuggestion> suggest_card(const providers::ProviderConfig& config,
                                           const model::CardSuggestRequest& request, std::chrono::seconds limit) {
    if (request.boards.empty()) return fail("Nenhum quadro disponível para lançar o cartão.");
    auto answer = run_mail_ai(config, card_system_text(), build_card_prompt(request), limit);
    if (!answer) return fail(std::move(answer.error()));
    return parse_card_suggestion(*answer, request);
}

}  // namespace kelo::mail_ai
