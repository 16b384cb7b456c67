/*
 * Carries one outgoing mail from its attachment ids to a transport that accepts it. send_mail
 * resolves the account and its credential, copies the pending entries, has attachment_contents
 * load them and builds the message; the credential's type then selects Graph or SMTP. Both
 * transports run through an attempt lambda that can be repeated with a forced token renewal. Steps
 * that can fail without consequence come before the transport, and once it has accepted the mail
 * nothing turns the result into an error: the Sent copy is merely logged, and the pending entries
 * are dropped last.
 */
#include "mail/sending/send.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/log.h"
#include "mail/accounts/account_access.h"
#include "mail/accounts/account_credentials.h"
#include "mail/accounts/account_store.h"
#include "mail/connections/smtp.h"
#include "mail/mailbox/mailbox_reads.h"
#include "mail/messages/message_detail.h"
#include "mail/sending/outgoing_message.h"
#include "mail/sending/pending_attachments.h"
#include "mail/sending/sent_copy.h"
#include "signin/microsoft_token.h"

namespace kelo::mail {
namespace {

// The contents of the pending entries, in their order. Files first (all of
// them before any server is asked), then each stored message fetched once
// for all of its parts.
MailResult<std::vector<OutgoingAttachment>> attachment_contents(fw::App& app, MailState& state, MailSignInState& signin,
                                                                const std::vector<PendingAttachment>& entries) {
    // First pass over sizes alone, so that an oversized set is refused before any contents are
    // loaded. Files are measured again because they may have changed since they were picked; parts
    // count with their stated size. A sum of exactly 26,214,400 passes, one byte more fails.
    std::uint64_t current = 0;
    for (const auto& entry : entries) {
        if (const auto* file = std::get_if<LocalFileSource>(&entry.source)) {
            auto size = attachment_file_size(file->path);
            if (!size) return mail_fail(std::move(size.error()));
            current += *size;
        } else {
            current += entry.size;
        }
    }
    if (current > kSendAttachmentLimit) return mail_fail(attachments_too_large_text(current));

    // Files and message parts are loaded in two separate rounds, so each result goes into the slot
    // of its entry's position. For the entries A1, file, B1, A2 (A and B being stored messages)
    // slot 1 is filled first, the groups become {0, 3} and {2}, and the slots still yield the
    // user's order.
    std::vector<std::optional<OutgoingAttachment>> slots(entries.size());
    std::vector<std::vector<std::size_t>> groups;  // positions of the parts of one message, in list order
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        if (const auto* file = std::get_if<LocalFileSource>(&entry.source)) {
            // The limit here applies to one file, not to the sum. A file that grew after the first
            // pass comes back at most one byte over it, which is enough for the final check to
            // refuse the mail.
            auto data = read_attachment_file(file->path, kSendAttachmentLimit);
            if (!data) return mail_fail(std::move(data.error()));
            slots[i] = OutgoingAttachment{entry.filename, entry.mime, std::move(*data)};
            continue;
        }
        const auto& part = std::get<MessagePartSource>(entry.source);
        // A group is represented by its first entry. Account, folder, uidvalidity and uid must all
        // agree, since an IMAP uid identifies a message only within one folder and one
        // uidvalidity.
        auto same = [&](const std::vector<std::size_t>& g) {
            const auto& first = std::get<MessagePartSource>(entries[g.front()].source).message;
            return first.account_id == part.message.account_id && first.folder == part.message.folder &&
                   first.uidvalidity == part.message.uidvalidity && first.uid == part.message.uid;
        };
        auto group = std::find_if(groups.begin(), groups.end(), same);
        if (group == groups.end())
            groups.push_back({i});
        else
            group->push_back(i);
    }

    // One fetch serves the whole group: every part is cut from the same raw message by its own
    // index. A single failed fetch or missing part ends the send, so no mail goes out with an
    // attachment left out.
    for (const auto& group : groups) {
        const auto& key = std::get<MessagePartSource>(entries[group.front()].source).message;
        auto stored = fetch_stored_message(app, state, signin, key);
        if (!stored) return std::unexpected(std::move(stored.error()));
        for (std::size_t i : group) {
            const auto& entry = entries[i];
            auto found = find_attachment(stored->raw, std::get<MessagePartSource>(entry.source).index);
            if (!found) return mail_fail(std::move(found.error()));
            slots[i] =
                OutgoingAttachment{entry.filename, entry.mime, std::move(found->contents), std::move(found->charset)};
        }
    }

    // Each slot is filled by now, by the file branch or by the group loop, because any failure has
    // already returned; that is why the optionals are dereferenced without a test. The sum is
    // taken again over the loaded bytes, since a part's stated size and a file's earlier length
    // need not match them.
    std::vector<OutgoingAttachment> out;
    std::uint64_t loaded = 0;
    for (auto& slot : slots) {
        loaded += slot->data.size();
        out.push_back(std::move(*slot));
    }
    if (loaded > kSendAttachmentLimit) return mail_fail(attachments_too_large_text(loaded));
    return out;
}

// Graph with the send token; a refused token is renewed once and the
// request made again, whose outcome is final.
std::expected<void, MailError> send_by_graph(const signin::MicrosoftCredential& credential,
                                             const OutgoingMessage& message, std::size_t bcc_count,
                                             const GraphEndpoint& graph) {
    // Taken from the tail of the recipient list, so the list must end with the blind copies and
    // hold at least bcc_count entries. With five recipients and a count of 2, the entries at
    // positions 3 and 4 are passed on.
    const std::vector<std::string> bcc(message.recipients.end() - static_cast<std::ptrdiff_t>(bcc_count),
                                       message.recipients.end());
    auto attempt = [&](bool force) -> std::expected<void, MailError> {
        auto token = signin::refresh_microsoft_token(credential, signin::MicrosoftResource::GraphSend, force);
        if (!token) return std::unexpected(refresh_mail_error(model::MailAuth::oauth_microsoft, token.error()));
        return graph_send_mail(*token, message.bytes, bcc, graph);
    };
    // Only LoginRejected leads to the second, forced attempt. Any other kind of error is returned
    // as it is, so the mail is not submitted again after a failure that renewing the token would
    // not cure.
    auto sent = attempt(false);
    if (!sent && sent.error().kind == MailErrorKind::LoginRejected) sent = attempt(true);
    return sent;
}

// SMTP with the password, or an OAuth token renewed once when refused.
std::expected<void, MailError> send_by_smtp(const model::MailAccount& account, const MailCredential& credential,
                                            const OutgoingMessage& message) {
    auto attempt = [&](bool force) -> std::expected<void, MailError> {
        auto login = account_access_token(credential, force);
        if (!login) return std::unexpected(std::move(login.error()));
        return send_via_smtp(account, *login, message);
    };
    // A password is excluded from the second attempt: there is nothing to renew, and the same
    // login would just be presented again.
    auto sent = attempt(false);
    if (!sent && sent.error().kind == MailErrorKind::LoginRejected &&
        !std::holds_alternative<PasswordCredential>(credential))
        sent = attempt(true);
    return sent;
}

// The copy in Sent; its outcome is only logged. The APPEND is never run a
// second time once it was sent.
void store_sent_copy(MailState& state, const model::MailAccount& account, const MailCredential& credential,
                     const std::string& bytes) {
    // The same mark goes to append_to_sent, which sets it right before the APPEND, and to
    // with_session, which can thereby tell a failure before that point from one after it.
    RetryMark mark;
    auto stored = state.sessions.with_session(
        account, login_source(credential), kImapMessageLimit,
        [&](net::imap::Client& c, net::Deadline d) { return append_to_sent(c, bytes, mark, d); }, &mark);
    if (!stored)
        logf("[mail] conta {}: APPEND em Enviados falhou: {}", account.id, user_text(stored.error()));
    else if (!*stored)
        logf("[mail] conta {}: sem pasta Enviados; cópia não guardada", account.id);
}

}  // namespace

// The order of the steps matters: an early return leaves the pending entries in place, so the user
// can correct the problem and send again with the same ids.
MailResult<void> send_mail(fw::App& app, MailState& state, MailSignInState& signin, const model::OutgoingMail& mail,
                           const GraphEndpoint& graph) {
    auto account = find_mail_account(app.stores(), mail.account_id);
    if (!account) return mail_fail(std::move(account.error()));
    auto credential = account_credentials(signin, app.services().credentials, *account);
    if (!credential)
        return std::unexpected(MailError{std::move(credential.error()), std::nullopt, MailErrorKind::Credential});

    // These are copies, so the map's mutex is not held during the slow file reads and server
    // fetches that follow. An id listed twice is attached twice.
    auto entries = state.pending.take(mail.attachments);
    if (!entries) return mail_fail(std::move(entries.error()));
    auto attachments = attachment_contents(app, state, signin, *entries);
    if (!attachments) return std::unexpected(std::move(attachments.error()));
    auto message = build_outgoing_message(*account, mail, *attachments);
    if (!message) return mail_fail(std::move(message.error()));

    // Null for every other kind of credential. The pointer decides the transport here and, further
    // down, whether a Sent copy has to be stored.
    const auto* microsoft = std::get_if<signin::MicrosoftCredential>(&*credential);
    auto sent = microsoft ? send_by_graph(*microsoft, *message, mail.bcc.size(), graph)
                          : send_by_smtp(*account, *credential, *message);
    if (!sent) return std::unexpected(std::move(sent.error()));

    // Graph stores its own copy in Sent Items.
    if (!microsoft && !provider_keeps_sent_copy(*account))
        store_sent_copy(state, *account, *credential, message->bytes);
    state.pending.forget(mail.attachments);
    return {};
}

}  // namespace kelo::mail
