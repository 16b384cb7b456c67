/*
 * Tries an account's incoming and outgoing sides with a credential and reports each result
 * separately. join_connection_tests runs both at once; each side obtains a login or token, makes
 * its attempt and, for OAuth, repeats it once after a forced refresh if the login was rejected.
 */
#include "mail/accounts/connection_test.h"

#include <future>

#include "mail/connections/imap_connect.h"
#include "mail/connections/smtp.h"

namespace kelo::mail {

namespace {

bool is_oauth(const MailCredential& c) { return !std::holds_alternative<PasswordCredential>(c); }

// Runs `attempt` with a login; a refused OAuth login runs it once more
// with a freshly refreshed one.
template <class T, class Attempt>
std::expected<T, MailError> with_one_refresh(const MailCredential& credential, const Attempt& attempt) {
    auto login = account_access_token(credential, false);
    if (!login) return std::unexpected(login.error());
    auto first = attempt(*login);
    // Network and other errors are returned at once, since a new token would not cure them. A
    // password is not retried either: the second attempt would send the same one.
    if (first || first.error().kind != MailErrorKind::LoginRejected || !is_oauth(credential)) return first;
    auto fresh = account_access_token(credential, true);
    if (!fresh) return std::unexpected(fresh.error());
    return attempt(*fresh);
}

}  // namespace

std::expected<void, MailError> test_imap_account(const model::MailAccount& account, const MailCredential& credential) {
    auto session =
        with_one_refresh<ImapSession>(credential, [&](const MailLogin& login) { return connect_imap(account, login); });
    if (!session) return std::unexpected(session.error());
    // A LOGOUT that fails or never comes back does not fail the test.
    (void)(*session)->logout(std::chrono::steady_clock::now() + kLogoutLimit);
    return {};
}

std::expected<void, MailError> test_outgoing_account(const model::MailAccount& account,
                                                     const MailCredential& credential, const GraphEndpoint& graph) {
    // Microsoft accounts are tested against Graph rather than SMTP and need a token for the
    // GraphSend resource, so the refresh-and-retry steps are written out here instead of using
    // with_one_refresh.
    if (const auto* ms = std::get_if<signin::MicrosoftCredential>(&credential)) {
        auto token = signin::refresh_microsoft_token(*ms, signin::MicrosoftResource::GraphSend, false);
        if (!token) return std::unexpected(refresh_mail_error(model::MailAuth::oauth_microsoft, token.error()));
        auto probe = graph_check_send_access(*token, graph);
        if (probe || probe.error().kind != MailErrorKind::LoginRejected) return probe;
        auto fresh = signin::refresh_microsoft_token(*ms, signin::MicrosoftResource::GraphSend, true);
        if (!fresh) return std::unexpected(refresh_mail_error(model::MailAuth::oauth_microsoft, fresh.error()));
        return graph_check_send_access(*fresh, graph);
    }
    return with_one_refresh<void>(credential,
                                  [&](const MailLogin& login) { return test_smtp_account(account, login); });
}

ConnectionTests join_connection_tests(const model::MailAccount& account, const MailCredential& credential,
                                      const GraphEndpoint& graph) {
    // The launch policy forces a separate thread while the IMAP test runs on this one, so the wait
    // is about that of the slower side. The lambda borrows the arguments by reference; the future
    // from std::async waits for the thread when destroyed, so they outlive it even if the IMAP
    // test throws.
    auto outgoing = std::async(std::launch::async, [&] { return test_outgoing_account(account, credential, graph); });
    ConnectionTests result{test_imap_account(account, credential), {}};
    result.outgoing = outgoing.get();
    return result;
}

}  // namespace kelo::mail
