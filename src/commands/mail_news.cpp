#include "commands/mail_news.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include "json/json.h"
#include "mail/account_steps.h"
#include "mail/account_store.h"
#include "mail/inbox_marks.h"
#include "mail/new_mail.h"
#include "mail/news_event.h"
#include "mail/summary_merge.h"
#include "model/mail_results.h"

namespace kelo::commands {

void sync_idle_watchers(fw::App& app, mail::MailState& state, const std::vector<mail::AccountRunInput>& inputs) {
    if (inputs.empty()) {
        state.watchers.stop_all();
        state.watched_ids.clear();
        return;
    }
    for (auto it = state.watched_ids.begin(); it != state.watched_ids.end();) {
        bool kept = std::any_of(inputs.begin(), inputs.end(), [&](const auto& in) { return in.account.id == *it; });
        if (kept) {
            ++it;
            continue;
        }
        state.watchers.stop(*it);
        it = state.watched_ids.erase(it);
    }
    for (const auto& in : inputs) {
        // Without a credential nothing is started; the next check tries again.
        if (!in.credential) continue;
        state.watchers.ensure(in.account, *in.credential, mail::news_notifier(app, in.account.id));
        state.watched_ids.insert(in.account.id);
    }
}

Result<nlohmann::ordered_json> mail_check_new(fw::App& app, mail::MailState& state, mail::MailSignInState& signin) {
    std::lock_guard one_check(state.check_lock);
    auto accounts = mail::load_mail_accounts(app.stores());
    if (!accounts) return fail(accounts.error());
    auto inputs = mail::account_run_inputs(app, signin, std::move(*accounts));
    sync_idle_watchers(app, state, inputs);

    auto loaded = mail::load_inbox_marks(app.stores());
    if (!loaded) return fail(loaded.error());
    std::vector<std::optional<mail::Mark>> marks;
    marks.reserve(inputs.size());
    for (const auto& in : inputs) {
        auto it = loaded->find(in.account.id);
        marks.push_back(it == loaded->end() ? std::nullopt : std::optional(it->second));
        // A watcher that opens INBOX from now on tells of mail past this mark.
        state.watchers.note_mark(in.account.id, marks.back());
    }
    auto outcomes = mail::check_new_for_accounts(state.sessions, inputs, marks);

    model::NewMailReport report;
    std::vector<std::vector<model::MailSummary>> found;
    std::map<std::string, mail::Mark> moved;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        auto& o = outcomes[i];
        if (!o.outcome) {
            report.errors.push_back({o.account_id, o.outcome.error()});
            continue;
        }
        if (o.outcome->mark && o.outcome->mark != marks[i]) moved[o.account_id] = *o.outcome->mark;
        found.push_back(std::move(o.outcome->messages));
    }
    report.messages = mail::merge_mail_summaries(std::move(found), std::numeric_limits<std::uint32_t>::max());

    if (!moved.empty()) {
        auto saved = mail::update_inbox_marks(app.stores(), [&](mail::InboxMarks& stored) {
            for (const auto& [id, mark] : moved) stored[id] = mark;
        });
        if (!saved) {
            // A write that failed stays queued in the store for its next
            // save: the marks found before this check go back in its place,
            // so that these messages are reported again.
            (void)mail::update_inbox_marks(app.stores(), [&](mail::InboxMarks& stored) {
                for (const auto& [id, mark] : moved) {
                    if (auto it = loaded->find(id); it != loaded->end())
                        stored[id] = it->second;
                    else
                        stored.erase(id);
                }
            });
            return fail(saved.error());
        }
        for (const auto& [id, mark] : moved) state.watchers.note_mark(id, mark);
    }
    return model::new_mail_report_to_json(report);
}

}  // namespace kelo::commands
