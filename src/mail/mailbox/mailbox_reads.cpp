/*
 * Answers the reader's requests from the IMAP server and keeps the cache in step with what came
 * back. Each server read resolves the account's access, runs one step in a session, and then
 * either stores the result or turns to the cache with the failure in hand. Fetching a stored
 * message uses no cache, and searching uses nothing else.
 */
#include "mail/mailbox/mailbox_reads.h"

#include <optional>
#include <utility>

#include "mail/accounts/account_store.h"
#include "mail/cache/cache_messages.h"
#include "mail/mailbox/account_runs.h"
#include "mail/mailbox/account_steps.h"
#include "mail/mailbox/folders.h"
#include "mail/messages/message_ops.h"
#include "mail/messages/message_view.h"
#include "mail/messages/summaries.h"
#include "platform/memory_release.h"

namespace kelo::mail {

MailResult<std::vector<model::MailFolder>> list_folders(fw::App& app, MailState& state, MailSignInState& signin,
                                                        std::string_view account_id) {
    auto access = account_access(app, signin, account_id);
    if (!access) return std::unexpected(std::move(access.error()));
    auto cache = app_cache(app, state);
    auto folders = state.sessions.with_session(
        access->account, access->login, kImapOperationLimit,
        [](net::imap::Client& c, net::Deadline d) { return list_remote_folders(c, true, d); });
    // A reference into access, which outlives the cache lambdas that capture it.
    const std::string& id = access->account.id;
    // The cached list carries no sign of being old: unlike a page or a message, a plain vector of
    // folders has no offline field to fill.
    if (!folders) {
        return cached_or_failure<std::vector<model::MailFolder>>(
            cache, folders.error(), [&](MailCache& c) { return cache_get_folders(c, id); });
    }
    store_in_cache(cache, "pastas", [&](MailCache& c) { return cache_put_folders(c, id, *folders); });
    return std::move(*folders);
}

MailResult<model::MailPage> list_messages(fw::App& app, MailState& state, MailSignInState& signin,
                                          std::string_view account_id, std::string_view folder, std::uint32_t offset,
                                          std::uint32_t limit) {
    auto access = account_access(app, signin, account_id);
    if (!access) return std::unexpected(std::move(access.error()));
    auto cache = app_cache(app, state);
    // The size is settled once, so the server read and the cache fallback cut the same page: a
    // limit of 500 becomes 200 in both.
    const std::uint32_t size = unified_page_size(limit);  // the same rule as the unified inbox's
    const std::string& id = access->account.id;
    auto page = state.sessions.with_session(
        access->account, access->login, kImapOperationLimit,
        [&](net::imap::Client& c, net::Deadline d) { return fetch_summary_page(c, id, folder, offset, size, d); });
    if (!page) {
        const std::string text = user_text(page.error());
        return cached_or_failure<model::MailPage>(cache, page.error(), [&](MailCache& c) {
            auto p = cache_page_summaries(c, id, folder, offset, size);
            // Two tests: the cache read may fail, or it may succeed and hold nothing. The text is
            // set only on a page that exists, and the other two results go back to
            // cached_or_failure unchanged.
            if (p && *p) (*p)->offline = text;
            return p;
        });
    }
    // The page is one unbroken run of the folder: what the cache holds in
    // its span and the page lacks is gone from the server.
    store_in_cache(cache, "lista", [&](MailCache& c) {
        // The span comes from the page as fetched, so rows outside it, such as those of other
        // pages already cached, are not touched.
        return cache_replace_folder_page(c, id, folder, page->messages, listed_span(*page));
    });
    return std::move(*page);
}

MailResult<model::MailMessage> open_message(fw::App& app, MailState& state, MailSignInState& signin,
                                            const MessageKey& key, bool allow_remote_images) {
    auto access = account_access(app, signin, key.account_id);
    if (!access) return std::unexpected(std::move(access.error()));
    auto cache = app_cache(app, state);
    auto fetched = state.sessions.with_session(
        access->account, access->login, kImapMessageLimit, [&](net::imap::Client& c, net::Deadline d) {
            // The true asks for the message to be marked as read; fetch_stored_message passes
            // false here and leaves the flags alone.
            return fetch_full_message(c, key.account_id, key.folder, key.uidvalidity, key.uid, true, d);
        });
    // The session is released: the view, its images and the cache steps run without it.
    MailError failure;
    // Two steps can fail, the fetch and the building of the view. Both put their error into
    // failure, so the handling below serves either one.
    if (fetched) {
        std::optional<RemoteImageLimits> images;
        // An engaged optional with the default limits allows remote images; an empty one means
        // none are fetched.
        if (allow_remote_images) images.emplace();
        // Only the summary is moved out; the raw text must stay intact until the view is built
        // from it.
        auto view = build_message_view(fetched->raw, std::move(fetched->summary), images);
        // Not needed by the cache step and the answer. Swapped out, not
        // assigned: assigning an empty string keeps the buffer.
        const std::size_t size = fetched->raw.size();
        // The size is taken before this line, since the string is empty afterwards and the release
        // call needs to know how much was freed.
        std::string().swap(fetched->raw);
        platform::release_free_memory_after(size);
        if (view) {
            // A view holding remote images is not stored, otherwise a later offline opening
            // without permission for images would show them from the cache.
            if (!allow_remote_images)
                store_in_cache(cache, "mensagem", [&](MailCache& c) { return cache_put_message(c, *view); });
            // This view came from the server just now, so it must not carry an offline text.
            view->offline.reset();
            return std::move(*view);
        }
        failure = mail_error_text(view.error());
    } else {
        failure = std::move(fetched.error());
    }
    // Here the cache is no fallback: the key no longer names this message on the server, so the
    // copy goes and the reader gets the failure.
    if (failure.kind == MailErrorKind::Stale) {
        store_in_cache(cache, "apagar", [&](MailCache& c) { return cache_delete_message(c, key); });
        return std::unexpected(std::move(failure));
    }
    // The text is made before failure is moved into the call below; the lambda needs it when a
    // cached copy is found.
    const std::string text = user_text(failure);
    return cached_or_failure<model::MailMessage>(cache, std::move(failure), [&](MailCache& c) {
        auto m = cache_get_message(c, key);
        if (m && *m) (*m)->offline = text;
        return m;
    });
}

MailResult<FetchedMessage> fetch_stored_message(fw::App& app, MailState& state, MailSignInState& signin,
                                                const MessageKey& message) {
    auto access = account_access(app, signin, message.account_id);
    if (!access) return std::unexpected(std::move(access.error()));
    auto fetched = state.sessions.with_session(
        access->account, access->login, kImapMessageLimit, [&](net::imap::Client& c, net::Deadline d) {
            // No cache fallback follows: the caller needs the raw bytes from the server, and a
            // failure is returned as it is.
            return fetch_full_message(c, message.account_id, message.folder, message.uidvalidity, message.uid, false,
                                      d);
        });
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    return std::move(*fetched);
}

MailResult<std::vector<model::MailSummary>> search_messages(fw::App& app, MailState& state, std::string_view query) {
    auto cache = app_cache(app, state);
    if (!cache) return mail_fail("A busca precisa do cache local, que não abriu neste computador.");
    auto accounts = load_mail_accounts(app.stores());
    if (!accounts) return mail_fail(std::move(accounts.error()));
    // The ids limit the search to accounts that still exist, so rows left in the cache by a
    // removed account are not found.
    std::vector<std::string> ids;
    for (const auto& a : *accounts) ids.push_back(a.id);
    // Without accounts the answer is an empty list, not an error, and no cache task is run.
    if (ids.empty()) return std::vector<model::MailSummary>{};
    auto found = run_cache_task(cache, [&](MailCache& c) { return cache_search(c, query, ids); });
    if (!found) return mail_fail(std::move(found.error()));
    return std::move(*found);
}

}  // namespace kelo::mail
