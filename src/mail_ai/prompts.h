#pragma once
// The texts the mail assistant puts to the model: the task and guard texts,
// and the user texts built from a draft or card request. A received mail is
// untrusted: it is cut, its tag names are defused and it is wrapped in the
// tag pair that the guard tells the model to read as data only. The user's
// current draft gets the same treatment (it usually quotes that mail).
#include <string>
#include <string_view>
#include <vector>

#include "model/mail_ai_records.h"

namespace kelo::mail_ai {

inline constexpr std::string_view kMailTag = "email_nao_confiavel";
inline constexpr std::string_view kDraftTag = "rascunho_atual";
inline constexpr std::size_t kMailTextChars = 12000;

// The system texts of the two commands: the task text, a blank line, the guard.
std::string draft_system_text();
std::string card_system_text();

// At most 12,000 characters; a longer text keeps those followed by
// "\n[… texto cortado …]".
std::string cut_mail_text(std::string_view text);

// `text` with the "<" in front of every opening or closing tag `name`
// written as "&lt;": "<name", "</name", "< /name", "</ name" and the like
// (ASCII white space around the slash), the name matched with ASCII letters
// in any case. Everything else is kept byte for byte.
std::string neutralize_prompt_tag(std::string_view text, std::string_view name);

// "De: …\nData: …\nAssunto: …\n\n{text}", defused and wrapped in the mail tag.
std::string mail_source_block(const model::MailAiSource& source);

std::string build_draft_prompt(const model::MailDraftRequest& request);
std::string build_card_prompt(const model::CardSuggestRequest& request);

// The boards whose id is `kanban_id`, and the boards as the card text shows
// them: a JSON array with two-space indents, each board with its classes,
// id, name and task types.
std::vector<model::BoardOption> boards_matching_kanban(const std::vector<model::BoardOption>& boards,
                                                       std::string_view kanban_id);
std::string boards_prompt_text(const std::vector<model::BoardOption>& boards);

}  // namespace kelo::mail_ai
