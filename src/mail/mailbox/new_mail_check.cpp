#include "mail/mailbox/new_mail_check.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include "mail/accounts/account_store.h"
#include "mail/mailbox/account_steps.h"
#include "mail/mailbox/inbox_marks.h"
#include "mail/mailbox/new_mail.h"
#include "mail/mailbox/news_event.h"
#include "mail/messages/summary_merge.h"

namespace kelo::mail {

namespace {

// The stored mark of each account, in the order of `inputs`; each watcher
// learns its account's mark, so that a watcher that opens INBOX from now on
// tells of mail past it.
std::vector<std::optional<Mark>> marks_of(MailState& state, const InboxMarks& loaded,
                                          const std::vector<AccountRunInput>& inputs) {
    std::vector<std::optional<Mark>> marks;
    marks.reserve(inputs.size());
    for (const auto& in : inputs) {
        auto it = loaded.find(in.account.id);
        marks.push_back(it == loaded.end() ? std::nullopt : std::optional(it->second));
        state.watchers.note_mark(in.account.id, marks.back());
    }
    return marks;
}

// Saves the marks that moved. A write that failed stays queued in the store
// for its next save: the marks found before this check go back in its place,
// so that these messages are reported again.
MailResult<void> save_moved_marks(fw::App& app, MailState& state, const InboxMarks& loaded,
                                  const std::map<std::string, Mark>& moved) {
    if (moved.empty()) return {};
    auto saved = update_inbox_marks(app.stores(), [&](InboxMarks& stored) {
        for (const auto& [id, mark] : moved) stored[id] = mark;
    });
    if (!saved) {
        (void)update_inbox_marks(app.stores(), [&](InboxMarks& stored) {
            for (const auto& [id, mark] : moved) {
                if (auto it = loaded.find(id); it != loaded.end())
                    stored[id] = it->second;
                else
                    stored.erase(id);
            }
        });
        return mail_fail(std::move(saved.error()));
    }
    for (const auto& [id, mark] : moved) state.watchers.note_mark(id, mark);
    return {};
}

}  // namespace

void sync_idle_watchers(fw::App& app, MailState& state, const std::vector<AccountRunInput>& inputs) {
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
        state.watchers.ensure(in.account, *in.credential, news_notifier(app, in.account.id));
        state.watched_ids.insert(in.account.id);
    }
}

MailResult<model::NewMailReport> check_new_mail(fw::App& app, MailState& state, MailSignInState& signin) {
    std::lock_guard one_check(state.check_lock);
    auto accounts = load_mail_accounts(app.stores());
    if (!accounts) return mail_fail(std::move(accounts.error()));
    auto inputs = account_run_inputs(app, signin, std::move(*accounts));
    sync_idle_watchers(app, state, inputs);

    auto loaded = load_inbox_marks(app.stores());
    if (!loaded) return mail_fail(std::move(loaded.error()));
    auto marks = marks_of(state, *loaded, inputs);
    auto outcomes = check_new_for_accounts(state.sessions, inputs, marks);

    model::NewMailReport report;
    std::vector<std::vector<model::MailSummary>> found;
    std::map<std::string, Mark> moved;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        auto& o = outcomes[i];
        if (!o.outcome) {
            report.errors.push_back({o.account_id, o.outcome.error()});
            continue;
        }
        if (o.outcome->mark && o.outcome->mark != marks[i]) moved[o.account_id] = *o.outcome->mark;
        found.push_back(std::move(o.outcome->messages));
    }
    report.messages = merge_mail_summaries(std::move(found), std::numeric_limits<std::uint32_t>::max());
    if (auto saved = save_moved_marks(app, state, *loaded, moved); !saved) return std::unexpected(saved.error());
    return report;
}

}  // namespace kelo::mail
