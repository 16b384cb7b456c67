#include "commands/mail_news.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include "json/json.h"
#include "mail/account_credentials.h"
#include "mail/account_store.h"
#include "mail/inbox_marks.h"
#include "mail/new_mail.h"
#include "model/results.h"

namespace kelo::commands {
namespace {

int digits(std::string_view s, std::size_t at, std::size_t n) {
    int v = 0;
    if (at + n > s.size()) return -1;
    auto [p, ec] = std::from_chars(s.data() + at, s.data() + at + n, v);
    return ec == std::errc() && p == s.data() + at + n ? v : -1;
}

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" as whole seconds of UTC.
std::optional<long long> rfc3339_seconds(std::string_view s) {
    int year = digits(s, 0, 4), mon = digits(s, 5, 2), day = digits(s, 8, 2);
    int hh = digits(s, 11, 2), mm = digits(s, 14, 2), ss = digits(s, 17, 2);
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' ||
        s[16] != ':' || year < 0 || mon < 0 || day < 0 || hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 60)
        return std::nullopt;
    std::size_t at = 19;
    if (s[at] == '.') {
        ++at;
        std::size_t first = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        if (at == first) return std::nullopt;
    }
    int offset = 0;
    std::string_view zone = s.substr(at);
    if (zone == "Z" || zone == "z") {
        offset = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int zh = digits(zone, 1, 2), zm = digits(zone, 4, 2);
        if (zh < 0 || zh > 23 || zm < 0 || zm > 59) return std::nullopt;
        offset = (zh * 60 + zm) * 60 * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    using namespace std::chrono;
    year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(mon)),
                       std::chrono::day(static_cast<unsigned>(day))};
    if (!ymd.ok()) return std::nullopt;
    auto t = sys_days(ymd).time_since_epoch() + hours(hh) + minutes(mm) + seconds(ss) - seconds(offset);
    return duration_cast<seconds>(t).count();
}

}  // namespace

std::vector<model::MailSummary> merge_mail_summaries(std::vector<std::vector<model::MailSummary>> lists,
                                                     std::uint32_t limit) {
    struct Keyed {
        std::optional<long long> at;
        model::MailSummary summary;
    };
    std::vector<Keyed> all;
    for (auto& list : lists)
        for (auto& s : list) {
            auto at = rfc3339_seconds(s.date);
            all.push_back({at, std::move(s)});
        }
    std::stable_sort(all.begin(), all.end(), [](const Keyed& a, const Keyed& b) {
        if (a.at != b.at) return a.at > b.at;  // none compares below every instant
        if (a.summary.account_id != b.summary.account_id) return a.summary.account_id < b.summary.account_id;
        return a.summary.uid > b.summary.uid;
    });
    if (all.size() > limit) all.resize(limit);
    std::vector<model::MailSummary> out;
    out.reserve(all.size());
    for (auto& k : all) out.push_back(std::move(k.summary));
    return out;
}

mail::NewMailNotifier mail_news_notifier(fw::App& app, std::string account_id) {
    return [&app, id = std::move(account_id)] { (void)app.emit(kMailNewsEvent, nlohmann::json{{"account_id", id}}); };
}

std::vector<mail::AccountRunInput> account_run_inputs(fw::App& app, mail::MailSignInState& signin,
                                                      std::vector<model::MailAccount> accounts) {
    std::vector<mail::AccountRunInput> inputs;
    inputs.reserve(accounts.size());
    for (auto& account : accounts) {
        auto credential = mail::account_credentials(signin, app.services().credentials, account);
        mail::AccountRunInput in{std::move(account), std::unexpected(std::string())};
        if (credential)
            in.credential = mail::login_source(std::move(*credential));
        else
            in.credential = std::unexpected(credential.error());
        inputs.push_back(std::move(in));
    }
    return inputs;
}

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
        state.watchers.ensure(in.account, *in.credential, mail_news_notifier(app, in.account.id));
        state.watched_ids.insert(in.account.id);
    }
}

Result<nlohmann::ordered_json> mail_check_new(fw::App& app, mail::MailState& state, mail::MailSignInState& signin) {
    std::lock_guard one_check(state.check_lock);
    auto accounts = mail::load_mail_accounts(app.stores());
    if (!accounts) return fail(accounts.error());
    auto inputs = account_run_inputs(app, signin, std::move(*accounts));
    sync_idle_watchers(app, state, inputs);

    auto loaded = mail::load_inbox_marks(app.stores());
    if (!loaded) return fail(loaded.error());
    std::vector<std::optional<mail::Mark>> marks;
    marks.reserve(inputs.size());
    for (const auto& in : inputs) {
        auto it = loaded->find(in.account.id);
        marks.push_back(it == loaded->end() ? std::nullopt : std::optional(it->second));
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
    report.messages = merge_mail_summaries(std::move(found), std::numeric_limits<std::uint32_t>::max());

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
    }
    return model::new_mail_report_to_json(report);
}

}  // namespace kelo::commands
