#pragma once
// The two tasks of the mail assistant: a mail body written in the user's
// name, and a kanban card suggested for a received message. Each builds its
// texts, puts them through run_mail_ai and reads the answer; nothing is
// stored and nothing is created in the back end.
#include <chrono>

#include "core/result.h"
#include "mail_ai/ai_run.h"
#include "model/mail_ai_records.h"
#include "model/mail_ai_results.h"
#include "providers/config.h"

namespace kelo::mail_ai {

// "A IA devolveu um rascunho vazio. Tente de novo." when the cleaned answer
// is empty; the run's own text when it fails.
Result<model::MailDraft> draft_mail(const providers::ProviderConfig& config, const model::MailDraftRequest& request,
                                    std::chrono::seconds limit = kMailAiLimit);

// "Nenhum quadro disponível para lançar o cartão." before anything runs
// when no board is offered.
Result<model::CardSuggestion> suggest_card(const providers::ProviderConfig& config,
                                           const model::CardSuggestRequest& request,
                                           std::chrono::seconds limit = kMailAiLimit);

}  // namespace kelo::mail_ai
