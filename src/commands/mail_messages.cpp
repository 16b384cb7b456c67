#include "commands/mail_messages.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "commands/mail_frame.h"
#include "commands/mail_listing.h"
#include "mail/account_credentials.h"
#include "mail/account_runs.h"
#include "mail/account_store.h"
#include "mail/cache_jobs.h"
#include "mail/cache_messages.h"
#include "mail/message_changes.h"
#include "mail/message_ops.h"
#include "mail/message_view.h"
#include "mail/summaries.h"
#include "mail/summary_merge.h"
#include "model/results.h"

namespace kelo::commands {
namespace {

using model::MailSummary;
using OrderedJson = nlohmann::ordered_json;

}  // namespace

Result<OrderedJson> mail_list_unified(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                      std::uint32_t limit) {
    const std::uint32_t size = mail::unified_page_size(limit);
    auto accounts = mail::load_mail_accounts(app.stores());
    if (!accounts) return fail(accounts.error());
    auto inputs = account_run_inputs(app, signin, std::move(*accounts));
    auto cache = mail_cache(app, state);

    model::UnifiedMailList out;
    std::vector<std::vector<MailSummary>> lists;
    auto pages = mail::unified_inbox_runs(state.sessions, inputs, size);
    for (auto& page : pages) {
        if (page.outcome)
            lists.push_back(std::move(page.outcome->messages));
        else
            out.errors.push_back({page.account_id, page.outcome.error()});
    }
    out.messages = mail::merge_mail_summaries(std::move(lists), size);
    if (!cache) return model::unified_mail_list_to_json(out);

    // Each account's share of the answer is stored as its INBOX rows; the
    // failed accounts are read back from the cache.
    std::vector<mail::AccountSummaries> groups;
    for (const auto& s : out.messages) {
        auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& p) { return p.first == s.account_id; });
        if (g == groups.end()) g = groups.emplace(groups.end(), s.account_id, std::vector<MailSummary>{});
        g->second.push_back(s);
    }
    std::vector<std::string> failed;
    for (const auto& e : out.errors) failed.push_back(e.account_id);
    auto cached = mail::unified_inbox_cache_job(cache, groups, failed, size);
    std::vector<std::vector<MailSummary>> again{std::move(out.messages)};
    for (auto& [account_id, summaries] : cached) {
        if (summaries.empty()) continue;  // nothing cached for that INBOX
        out.offline.push_back(account_id);
        again.push_back(std::move(summaries));
    }
    out.messages = mail::merge_mail_summaries(std::move(again), size);
    return model::unified_mail_list_to_json(out);
}

Result<OrderedJson> mail_search(fw::App& app, mail::MailState& state, std::string_view query) {
    auto cache = mail_cache(app, state);
    if (!cache) return fail("A busca precisa do cache local, que não abriu neste computador.");
    auto accounts = mail::load_mail_accounts(app.stores());
    if (!accounts) return fail(accounts.error());
    std::vector<std::string> ids;
    for (const auto& a : *accounts) ids.push_back(a.id);
    if (ids.empty()) return OrderedJson::array();
    auto found = mail::run_cache_task(cache, [&](mail::MailCache& c) { return mail::cache_search(c, query, ids); });
    if (!found) return fail(found.error());
    return record_array(*found);
}

Result<OrderedJson> mail_list_messages(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                       std::string_view account_id, std::string_view folder, std::uint32_t offset,
                                       std::uint32_t limit) {
    auto access = mail_account_access(app, signin, account_id);
    if (!access) return fail(access.error());
    auto cache = mail_cache(app, state);
    const std::uint32_t size = mail::unified_page_size(limit);  // the same rule as the unified inbox's
    const std::string& id = access->account.id;
    auto page = state.sessions.with_session(access->account, access->login, mail::kImapOperationLimit,
                                            [&](net::imap::Client& c, net::Deadline d) {
                                                return mail::fetch_summary_page(c, id, folder, offset, size, d);
                                            });
    if (!page) {
        const std::string text = mail::user_text(page.error());
        auto stored = cached_or_failure<model::MailPage>(cache, page.error(), [&](mail::MailCache& c) {
            auto p = mail::cache_page_summaries(c, id, folder, offset, size);
            if (p && *p) (*p)->offline = text;
            return p;
        });
        if (!stored) return fail(stored.error());
        return model::mail_page_to_json(*stored);
    }
    // The page is one unbroken run of the folder: what the cache holds in
    // its span and the page lacks is gone from the server.
    store_in_cache(cache, "lista", [&](mail::MailCache& c) {
        return mail::cache_replace_folder_page(c, id, folder, page->messages, mail::listed_span(*page));
    });
    return model::mail_page_to_json(*page);
}

Result<OrderedJson> mail_get_message(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                     const mail::MessageKey& key, bool allow_remote_images) {
    auto access = mail_account_access(app, signin, key.account_id);
    if (!access) return fail(access.error());
    auto cache = mail_cache(app, state);
    auto fetched = state.sessions.with_session(
        access->account, access->login, mail::kImapMessageLimit, [&](net::imap::Client& c, net::Deadline d) {
            return mail::fetch_full_message(c, key.account_id, key.folder, key.uidvalidity, key.uid, true, d);
        });
    // The session is released: the view, its images and the cache steps run without it.
    mail::MailError failure;
    if (fetched) {
        std::optional<mail::RemoteImageLimits> images;
        if (allow_remote_images) images.emplace();
        auto view = mail::build_message_view(fetched->raw, std::move(fetched->summary), images);
        if (view) {
            if (!allow_remote_images)
                store_in_cache(cache, "mensagem",
                               [&](mail::MailCache& c) { return mail::cache_put_message(c, *view); });
            view->offline.reset();
            return model::mail_message_to_json(*view);
        }
        failure = mail::mail_error_text(view.error());
    } else {
        failure = std::move(fetched.error());
    }
    const std::string text = mail::user_text(failure);
    if (mail::is_stale_message_error(text)) {
        store_in_cache(cache, "apagar", [&](mail::MailCache& c) { return mail::cache_delete_message(c, key); });
        return fail(text);
    }
    auto stored = cached_or_failure<model::MailMessage>(cache, failure, [&](mail::MailCache& c) {
        auto m = mail::cache_get_message(c, key);
        if (m && *m) (*m)->offline = text;
        return m;
    });
    if (!stored) return fail(stored.error());
    return model::mail_message_to_json(*stored);
}

Result<OrderedJson> mail_set_flags(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                   const mail::MessageKey& key, std::optional<bool> seen, std::optional<bool> flagged) {
    auto access = mail_account_access(app, signin, key.account_id);
    if (!access) return fail(access.error());
    if (seen || flagged) {
        auto done = state.sessions.with_session(
            access->account, access->login, mail::kImapOperationLimit, [&](net::imap::Client& c, net::Deadline d) {
                return mail::store_flags(c, key.folder, key.uidvalidity, key.uid, seen, flagged, d);
            });
        if (!done) return fail(mail::user_text(done.error()));
    }
    store_in_cache(mail_cache(app, state), "flags",
                   [&](mail::MailCache& c) { return mail::cache_update_summary(c, key, seen, flagged); });
    return OrderedJson(nullptr);
}

Result<OrderedJson> mail_delete_message(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                        const mail::MessageKey& key) {
    auto access = mail_account_access(app, signin, key.account_id);
    if (!access) return fail(access.error());
    // The mark outlives a run: once the copy into the trash was sent, a
    // lost connection is not met with a second copy.
    mail::RetryMark mark;
    auto done = state.sessions.with_session(
        access->account, access->login, mail::kImapOperationLimit,
        [&](net::imap::Client& c, net::Deadline d) {
            return mail::move_to_trash(c, key.folder, key.uidvalidity, key.uid, mark, d);
        },
        &mark);
    if (!done) return fail(mail::user_text(done.error()));
    store_in_cache(mail_cache(app, state), "apagar",
                   [&](mail::MailCache& c) { return mail::cache_delete_message(c, key); });
    return OrderedJson(nullptr);
}

}  // namespace kelo::commands
