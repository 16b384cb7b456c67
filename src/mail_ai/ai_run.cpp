/*
 * Runs one mail task against the configured model under a time limit. run_mail_ai passes the
 * provider through check_mail_ai_provider, then makes the blocking call while a CancelTimer thread
 * watches the clock; the two share only the cancel token.
 */
#include "mail_ai/ai_run.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "agents/antigravity.h"
#include "agents/text_run.h"
#include "model/cli_providers.h"
#include "text/unicode_space.h"

namespace kelo::mail_ai {
namespace {

// Fires `cancel` when `limit` passes before the timer is dropped.
class CancelTimer {
public:
    CancelTimer(CancelPtr cancel, std::chrono::milliseconds limit)
        : thread_([this, cancel = std::move(cancel), limit] {
              std::unique_lock lk(mu_);
              // The predicate is tested before waiting and after each wake-up, so a timer dropped
              // before its thread got here ends at once, and a spurious wake-up does not cancel.
              if (!cv_.wait_for(lk, limit, [this] { return done_; })) cancel->cancel();
          }) {}
    ~CancelTimer() {
        {
            std::lock_guard lk(mu_);
            done_ = true;
        }
        cv_.notify_all();
        // Joining keeps the mutex and the flag alive until the thread has finished with them.
        thread_.join();
    }
    CancelTimer(const CancelTimer&) = delete;
    CancelTimer& operator=(const CancelTimer&) = delete;

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace

// A type that is not in the catalogue skips the first test and is judged by the later ones;
// whatever none of them refuses is accepted.
std::optional<std::string> check_mail_ai_provider(const providers::ProviderConfig& config) {
    if (const auto* info = model::cli_provider_by_id(config.type);
        info && !info->args_no_tools && info->id != "claude_code")
        return fmt::format(
            "O {} ainda não pode ser usado para e-mail: não há como garantir que ele não leia arquivos do "
            "computador. Escolha outro provedor em Configurações › Provedor de IA.",
            info->name);
    if (config.type.empty() || config.type == "none")
        return "Nenhum provedor de IA configurado. Vá em Configurações › Provedor de IA.";
    if (config.type == "antigravity") {
        // Without the home folder its settings cannot be read, so nothing
        // says that it would keep its tools to itself.
        auto home = agents::agy_profile_dir();
        if (!home || home->empty())
            return "Não encontrei a pasta do usuário (HOME) para conferir as configurações do Antigravity. "
                   "Escolha outro provedor em Configurações › Provedor de IA.";
        return agents::antigravity_check_settings(std::nullopt);
    }
    return std::nullopt;
}

Result<std::string> run_mail_ai(providers::ProviderConfig config, std::string_view system, std::string_view user_text,
                                std::chrono::seconds limit) {
    if (auto refused = check_mail_ai_provider(config)) return fail(std::move(*refused));
    auto cancel = CancelToken::make();
    // The inner scope ends the timer before the outcome is examined, so the token can no longer be
    // cancelled by it afterwards.
    Result<std::string> answer = [&] {
        CancelTimer timer(cancel, limit);
        return agents::complete_text(std::move(config), system, user_text, cancel);
    }();
    // The answer is looked at before the token: if the limit passes just as a good answer returns,
    // the answer is kept. A cancelled token only replaces the text of a failure.
    if (!answer) {
        if (cancel->cancelled()) return fail(fmt::format("A IA não respondeu em {} s. Tente de novo.", limit.count()));
        return answer;
    }
    // Trimming serves the blank test alone; the caller gets the answer with its white space.
    if (text::trim_unicode_space(*answer).empty()) return fail("A IA não respondeu nada. Tente de novo.");
    return answer;
}

}  // namespace kelo::mail_ai
