#include "commands/mail_send.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/mail_attachments.h"
#include "core/log.h"
#include "mail/account_access.h"
#include "mail/account_credentials.h"
#include "mail/account_store.h"
#include "mail/message_detail.h"
#include "mail/microsoft_token.h"
#include "mail/outgoing_message.h"
#include "mail/pending_attachments.h"
#include "mail/sent_copy.h"
#include "mail/smtp.h"

namespace kelo::commands {
namespace {

using OrderedJson = nlohmann::ordered_json;

bool under_domain(std::string host, std::string_view domain) {
    for (char& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (host.ends_with('.')) host.pop_back();
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// The contents of the pending entries, in their order. Files first (all of
// them before any server is asked), then each stored message fetched once
// for all of its parts.
Result<std::vector<mail::OutgoingAttachment>> attachment_contents(fw::App& app, mail::MailState& state,
                                                                  mail::MailSignInState& signin,
                                                                  const std::vector<mail::PendingAttachment>& entries) {
    std::uint64_t current = 0;
    for (const auto& entry : entries) {
        if (const auto* file = std::get_if<mail::LocalFileSource>(&entry.source)) {
            auto size = mail::attachment_file_size(file->path);
            if (!size) return fail(size.error());
            current += *size;
        } else {
            current += entry.size;
        }
    }
    if (current > mail::kSendAttachmentLimit) return fail(mail::attachments_too_large_text(current));

    std::vector<std::optional<mail::OutgoingAttachment>> slots(entries.size());
    std::vector<std::vector<std::size_t>> groups;  // positions of the parts of one message, in list order
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        if (const auto* file = std::get_if<mail::LocalFileSource>(&entry.source)) {
            auto data = mail::read_attachment_file(file->path, mail::kSendAttachmentLimit);
            if (!data) return fail(data.error());
            slots[i] = mail::OutgoingAttachment{entry.filename, entry.mime, std::move(*data)};
            continue;
        }
        const auto& part = std::get<mail::MessagePartSource>(entry.source);
        auto same = [&](const std::vector<std::size_t>& g) {
            const auto& first = std::get<mail::MessagePartSource>(entries[g.front()].source).message;
            return first.account_id == part.message.account_id && first.folder == part.message.folder &&
                   first.uidvalidity == part.message.uidvalidity && first.uid == part.message.uid;
        };
        auto group = std::find_if(groups.begin(), groups.end(), same);
        if (group == groups.end())
            groups.push_back({i});
        else
            group->push_back(i);
    }

    for (const auto& group : groups) {
        const auto& key = std::get<mail::MessagePartSource>(entries[group.front()].source).message;
        auto raw = fetch_stored_message(app, state, signin, key);
        if (!raw) return fail(raw.error());
        for (std::size_t i : group) {
            const auto& entry = entries[i];
            auto found = mail::find_attachment(*raw, std::get<mail::MessagePartSource>(entry.source).index);
            if (!found) return fail(found.error());
            slots[i] = mail::OutgoingAttachment{entry.filename, entry.mime, std::move(found->contents)};
        }
    }

    std::vector<mail::OutgoingAttachment> out;
    std::uint64_t loaded = 0;
    for (auto& slot : slots) {
        loaded += slot->data.size();
        out.push_back(std::move(*slot));
    }
    if (loaded > mail::kSendAttachmentLimit) return fail(mail::attachments_too_large_text(loaded));
    return out;
}

// Graph with the send token; a refused token is renewed once and the
// request made again, whose outcome is final.
std::expected<void, mail::MailError> send_by_graph(const mail::MicrosoftCredential& credential,
                                                   const mail::OutgoingMessage& message, std::size_t bcc_count,
                                                   const mail::GraphEndpoint& graph) {
    const std::vector<std::string> bcc(message.recipients.end() - static_cast<std::ptrdiff_t>(bcc_count),
                                       message.recipients.end());
    auto attempt = [&](bool force) -> std::expected<void, mail::MailError> {
        auto token = mail::refresh_microsoft_token(credential, mail::MicrosoftResource::GraphSend, force);
        if (!token) return std::unexpected(std::move(token.error()));
        return mail::graph_send_mail(*token, message.bytes, bcc, graph);
    };
    auto sent = attempt(false);
    if (!sent && sent.error().kind == mail::MailErrorKind::LoginRejected) sent = attempt(true);
    return sent;
}

// SMTP with the password, or an OAuth token renewed once when refused.
std::expected<void, mail::MailError> send_by_smtp(const model::MailAccount& account,
                                                  const mail::MailCredential& credential,
                                                  const mail::OutgoingMessage& message) {
    auto attempt = [&](bool force) -> std::expected<void, mail::MailError> {
        auto login = mail::account_access_token(credential, force);
        if (!login) return std::unexpected(std::move(login.error()));
        return mail::send_via_smtp(account, *login, message);
    };
    auto sent = attempt(false);
    if (!sent && sent.error().kind == mail::MailErrorKind::LoginRejected &&
        !std::holds_alternative<mail::PasswordCredential>(credential))
        sent = attempt(true);
    return sent;
}

// The copy in Sent; its outcome is only logged. The APPEND is never run a
// second time once it was sent.
void store_sent_copy(mail::MailState& state, const model::MailAccount& account, const mail::MailCredential& credential,
                     const std::string& bytes) {
    mail::RetryMark mark;
    auto stored = state.sessions.with_session(
        account, mail::login_source(credential), mail::kImapMessageLimit,
        [&](net::imap::Client& c, net::Deadline d) { return mail::append_to_sent(c, bytes, mark, d); }, &mark);
    if (!stored)
        logf("[mail] conta {}: APPEND em Enviados falhou: {}", account.id, mail::user_text(stored.error()));
    else if (!*stored)
        logf("[mail] conta {}: sem pasta Enviados; cópia não guardada", account.id);
}

}  // namespace

bool provider_keeps_sent_copy(const model::MailAccount& account) {
    static constexpr std::array<std::string_view, 3> kDomains = {"gmail.com", "office365.com", "outlook.com"};
    for (const auto& host : {account.imap.host, account.smtp.host})
        for (auto domain : kDomains)
            if (under_domain(host, domain)) return true;
    return false;
}

Result<OrderedJson> mail_send(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                              const model::OutgoingMail& mail, const mail::GraphEndpoint& graph) {
    auto account = mail::find_mail_account(app.stores(), mail.account_id);
    if (!account) return fail(account.error());
    auto credential = mail::account_credentials(signin, app.services().credentials, *account);
    if (!credential) return fail(credential.error());

    auto entries = state.pending.take(mail.attachments);
    if (!entries) return fail(entries.error());
    auto attachments = attachment_contents(app, state, signin, *entries);
    if (!attachments) return fail(attachments.error());
    auto message = mail::build_outgoing_message(*account, mail, *attachments);
    if (!message) return fail(message.error());

    const auto* microsoft = std::get_if<mail::MicrosoftCredential>(&*credential);
    auto sent = microsoft ? send_by_graph(*microsoft, *message, mail.bcc.size(), graph)
                          : send_by_smtp(*account, *credential, *message);
    if (!sent) return fail(mail::user_text(sent.error()));

    // Graph stores its own copy in Sent Items.
    if (!microsoft && !provider_keeps_sent_copy(*account))
        store_sent_copy(state, *account, *credential, message->bytes);
    state.pending.forget(mail.attachments);
    return OrderedJson(nullptr);
}

}  // namespace kelo::commands
