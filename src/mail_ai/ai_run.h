#pragma once
// The one path every mail-assistant task takes to the model: the gate that
// decides whether the configured provider may read mail at all, the
// tool-less run of an agent or the HTTP provider (agents::complete_text),
// and the time limit over the whole exchange. Every outcome is the model's
// answer, untrimmed, or one Portuguese text for the user. Nothing is kept
// between runs; the configuration is the run's own copy.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "providers/config.h"

namespace kelo::mail_ai {

inline constexpr std::chrono::seconds kMailAiLimit{120};

// None when `config` may be used for mail, else the refusal: no provider,
// a catalogue agent without a tool-less mode (Claude Code has its own), or
// Antigravity whose settings would hand it tools, or whose settings cannot
// be checked because the user's home folder is unknown.
std::optional<std::string> check_mail_ai_provider(const providers::ProviderConfig& config);

// The gate, then the run under `limit`: when the limit passes first the
// run is cancelled (an agent process is ended) and the answer is "A IA não
// respondeu em {s} s. Tente de novo."; an answer ready at that moment still
// wins. A blank answer is "A IA não respondeu nada. Tente de novo.".
Result<std::string> run_mail_ai(providers::ProviderConfig config, std::string_view system, std::string_view user_text,
                                std::chrono::seconds limit = kMailAiLimit);

}  // namespace kelo::mail_ai
