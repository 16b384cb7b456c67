/*
 * Builds the errors the mail code shows to its user and sorts them into the kinds that callers act
 * on. Failures of the network, TLS, IMAP and login each have a builder that combines the side's
 * label, the host or server text and, for logins, advice on what to do next. Server text about a
 * rejected login is first cut down to one short reason by a chain of steps whose order matters.
 * The rest joins several errors into one text and extracts the domain of an address.
 */
#include "mail/error.h"

#include <fmt/format.h>

#include "mail/accounts/app_passwords.h"
#include "text/ascii.h"
#include "text/unicode_space.h"

namespace kelo::mail {
namespace {

// True when a white-space character begins at `i`; `len` is its length in bytes.
bool is_unicode_space_start(std::string_view s, std::size_t i, std::size_t& len) {
    // `i` must be inside `s`. `len` is written only when the answer is true, so callers must not
    // use it after a false.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
        len = 1;
        return true;
    }
    // U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
    auto at = [&](std::string_view seq) { return s.substr(i, seq.size()) == seq; };
    for (std::string_view seq : {"\xc2\x85", "\xc2\xa0"})
        if (at(seq)) return len = 2, true;
    for (std::string_view seq :
         {"\xe1\x9a\x80", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"})
        if (at(seq)) return len = 3, true;
    // U+2000 to U+200A are the bytes e2 80 80 to e2 80 8a, so the last byte is tested as a range;
    // e2 80 8b, the zero-width space, is not matched.
    if (s.size() - i >= 3 && c == 0xe2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        static_cast<unsigned char>(s[i + 2]) >= 0x80 && static_cast<unsigned char>(s[i + 2]) <= 0x8a)
        return len = 3, true;
    return false;
}

bool is_status_piece(std::string_view p) {
    if (p.starts_with('+')) p.remove_prefix(1);
    // Checked before the digits are added up: five digits give at most 99999, which `v` holds
    // without overflow. The range test at the end then turns down values such as 65536.
    if (p.empty() || p.size() > 5) return false;
    unsigned v = 0;
    for (char c : p) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v <= 65535;
}

bool is_enhanced_status(std::string_view word) {
    int pieces = 0;
    // `pieces` counts the dots passed so far. "5.7.8" reaches its last piece with 2 and passes as
    // 3; "535" ends with 1 and fails, and "5.7." fails on its empty last piece.
    for (std::size_t i = 0;; ++pieces) {
        auto dot = word.find('.', i);
        if (!is_status_piece(word.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i)))
            return false;
        if (dot == std::string_view::npos) return pieces + 1 == 3;
        i = dot + 1;
    }
}

// Cuts after the first "): " when the text starts with `prefix`; false when nothing is left.
bool cut_status_prefix(std::string& t, std::string_view prefix) {
    // Only the text is lowered, so `prefix` must be given in lower case. A text without the prefix
    // stays as it is and counts as success.
    if (!text::to_lower_ascii(t).starts_with(prefix)) return true;
    auto at = t.find("): ");
    // The text was trimmed, so a "): " with nothing after it ends the text as "):".
    if (at == std::string::npos && t.ends_with("):")) at = t.size() - 2;
    if (at == std::string::npos) return true;
    // "permanent error (535): 5.7.8 Bad login" becomes "5.7.8 Bad login". For a text ending in
    // "):" the cut would land one past the end, where substr throws, so it is limited to the size
    // and leaves an empty string.
    t = t.substr(std::min(at + 3, t.size()));
    return !t.empty();
}

}  // namespace

std::string_view side_label(MailSide side) { return side == MailSide::Imap ? "IMAP (entrada)" : "SMTP (saída)"; }

// Kind Other with no advice: connect_imap_for_account does not repeat an attempt that fails with
// it.
MailError mail_error_text(std::string text) { return MailError{std::move(text), std::nullopt, MailErrorKind::Other}; }

MailError tls_failure_error(MailSide side, std::string_view host, std::string_view cause) {
    return MailError{
        fmt::format("{}: falha na conexão segura (TLS) com {} ({}). Confira a porta e o tipo de segurança.",
                    side_label(side), host, cause),
        std::nullopt, MailErrorKind::Other};
}

MailError plain_connection_refused(MailSide side) {
    return mail_error_text(fmt::format("{}: conexão sem TLS só é permitida com localhost.", side_label(side)));
}

MailError network_failure_error(MailSide side, std::string_view host, std::uint16_t port, const net::IoError& error) {
    auto label = side_label(side);
    std::string message;
    // The error's own message is shown only in the default case; the named kinds have a complete
    // sentence already. All of them are kind Other, even a timeout; connect_imap changes that to
    // Connection once its deadline has passed.
    switch (error.kind) {
        case net::IoError::Kind::Refused:
            message = fmt::format("{}: o servidor {}:{} recusou a conexão (porta certa?).", label, host, port);
            break;
        case net::IoError::Kind::TimedOut:
            message = fmt::format("{}: o servidor {} não respondeu.", label, host);
            break;
        case net::IoError::Kind::NameNotFound:
            message = fmt::format("{}: não encontrei o servidor {} (endereço certo? há internet?).", label, host);
            break;
        default:
            message = fmt::format("{}: não consegui conectar em {}:{} ({}).", label, host, port, error.message);
            break;
    }
    return MailError{std::move(message), std::nullopt, MailErrorKind::Other};
}

// Example: "permanent error (535): 5.7.8 Password not accepted. Learn more" loses its prefix, then
// "5.7.8", then the second sentence and the final period, leaving "Password not accepted". The
// prefix has to go first, because the status code is looked for only as the first word.
std::string login_rejection_reason(std::string_view server_text) {
    std::string t(text::trim_ascii(server_text));
    constexpr std::string_view kInfo = "info: Some(\"";
    // When the reply is wrapped in this marker, only the quoted part is kept; without the closing
    // mark everything after the opening one stays.
    if (auto at = t.find(kInfo); at != std::string::npos) {
        t = t.substr(at + kInfo.size());
        if (auto end = t.find("\")"); end != std::string::npos) t.resize(end);
    }
    // Nothing left after a prefix means the server gave no reason; the caller then leaves out the
    // parentheses.
    if (!cut_status_prefix(t, "permanent error") || !cut_status_prefix(t, "transient error")) return "";
    // An enhanced status code as the first word.
    std::size_t len = 0, i = 0;
    while (i < t.size() && !is_unicode_space_start(t, i, len)) ++i;
    // Without white space the first word is the whole text, so a bare "5.7.8" leaves an empty
    // reason.
    if (is_enhanced_status(std::string_view(t).substr(0, i))) {
        while (i < t.size() && is_unicode_space_start(t, i, len)) i += len;
        t = t.substr(i);
    }
    // Drops a leading response code: "[AUTHENTICATIONFAILED] Invalid credentials" becomes "Invalid
    // credentials". A bracket that is never closed is left in place.
    if (t.starts_with('[')) {
        if (auto close = t.find(']'); close != std::string::npos) {
            std::string_view rest = std::string_view(t).substr(close + 1);
            while (!rest.empty() && is_unicode_space_start(rest, 0, len)) rest.remove_prefix(len);
            t = std::string(rest);
        }
    }
    // Needs the space after the period, so a host name like "mail.example.com" is not cut. The
    // period kept here is removed by the loop below.
    if (auto dot = t.find(". "); dot != std::string::npos) t.resize(dot + 1);
    std::string_view out = text::trim_unicode_space(t);
    while (!out.empty() && out.back() == '.') out.remove_suffix(1);
    return std::string(out);
}

MailError explain_login_rejection(MailSide side, const model::MailAccount& account, std::string_view server_text) {
    auto reason = login_rejection_reason(server_text);
    std::string detail = reason.empty() ? "" : fmt::format(" ({})", reason);
    auto label = side_label(side);
    MailError e;
    e.kind = MailErrorKind::LoginRejected;
    // This branch goes by the account's setting, not by the login used, and treats each OAuth
    // account that is not Google as Microsoft.
    if (account.auth != model::MailAuth::password) {
        bool google = account.auth == model::MailAuth::oauth_google;
        e.message = fmt::format("{}: {} recusou o acesso{}.", label, google ? "o Google" : "a Microsoft", detail);
        // The hint about IMAP being switched off for the mailbox makes sense only on the incoming
        // side; a rejected SMTP login gets the plain reconnect advice.
        if (!google && side == MailSide::Imap)
            e.advice =
                "Se a conta acabou de ser conectada, o IMAP desta caixa pode estar desligado: o TI liga no Centro de "
                "administração do Microsoft 365 › Usuários › Email › Gerenciar aplicativos de email. Senão, edite a "
                "conta e clique em “Reconectar com Microsoft”.";
        else
            e.advice = fmt::format("Edite a conta e clique em “Reconectar com {}”.", google ? "Google" : "Microsoft");
        return e;
    }
    e.message = fmt::format("{}: usuário ou senha recusados{}.", label, detail);
    // Tested before the app-password advice, so an account matching both is sent to the Microsoft
    // login. If neither matches, the advice stays empty.
    if (microsoft_refuses_password(account)) {
        e.advice = "A Microsoft não aceita mais senha em outros apps: edite a conta e use “Entrar com Microsoft”.";
    } else if (auto provider = app_password_provider(account)) {
        if (*provider == "Gmail")
            e.advice =
                "O Google não aceita a senha normal da conta em outros apps: use “Entrar com Google” ou uma senha de "
                "app (exige a verificação em 2 etapas).";
        else
            e.advice = fmt::format(
                "O {} exige uma senha de app (com verificação em 2 etapas ativa); a senha normal da conta não funciona "
                "aqui.",
                *provider);
    }
    return e;
}

MailError imap_error(const net::imap::Error& error) {
    using K = net::imap::Error::Kind;
    // Must stay equal to side_label(MailSide::Imap), which the other IMAP errors use.
    constexpr std::string_view label = "IMAP (entrada)";
    // The kind chosen here decides the session's fate in ImapSessionRegistry::run: Other keeps it,
    // Protocol drops it, and Connection drops it and may allow a second run. NO and BAD are proper
    // answers on a working connection, hence Other.
    switch (error.kind) {
        case K::Io:
        case K::TimedOut:
        case K::Cancelled:
            return {fmt::format("{}: a conexão caiu ({}).", label, error.message), std::nullopt,
                    MailErrorKind::Connection};
        case K::Closed: return {fmt::format("{}: a conexão caiu.", label), std::nullopt, MailErrorKind::Connection};
        case K::Bad:
            return {fmt::format("{}: o servidor não aceitou o comando ({}).", label, text::trim_ascii(error.message)),
                    std::nullopt, MailErrorKind::Other};
        case K::No:
            return {fmt::format("{}: o servidor recusou ({}).", label, text::trim_ascii(error.message)), std::nullopt,
                    MailErrorKind::Other};
        case K::TooLarge:
            return {fmt::format("{}: a resposta do servidor passa do limite que este programa lê ({}).", label,
                                error.message),
                    std::nullopt, MailErrorKind::Protocol};
        case K::Refused:
            // Nothing was sent: the input was this client's to refuse.
            return {fmt::format("{}: o comando não foi enviado ao servidor ({}).", label, error.message), std::nullopt,
                    MailErrorKind::Protocol};
        // Named instead of covered by a default, so a compiler that warns about enum switches can
        // point out a kind added later.
        case K::Tls:
        case K::Parse: break;
    }
    return {fmt::format("{}: resposta inesperada do servidor ({}).", label, error.message), std::nullopt,
            MailErrorKind::Protocol};
}

std::string user_text(const MailError& error) {
    return error.advice ? error.message + " " + *error.advice : error.message;
}

std::string join_unique_lines(std::span<const MailError> errors) {
    std::string out;
    auto add = [&](const std::string& line) {
        if (!out.empty()) out += '\n';
        out += line;
    };
    for (const auto& e : errors) add(e.message);
    const std::string* last = nullptr;
    for (const auto& e : errors) {
        if (!e.advice) continue;
        // Advice follows after all messages and is skipped when equal to the previous advice: A,
        // A, B gives A, B. `last` points into `errors`, so no text is copied for the comparison.
        if (!last || *last != *e.advice) add(*e.advice);
        last = &*e.advice;
    }
    return out;
}

std::optional<std::string> email_domain(std::string_view email) {
    auto trimmed = text::trim_ascii(email);
    auto at = trimmed.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    auto domain = text::to_lower_ascii(text::trim_ascii(trimmed.substr(at + 1)));
    if (domain.empty() || domain.find('.') == std::string::npos) return std::nullopt;
    std::size_t len = 0;
    // Trimming removed only ASCII space at the ends; this also rejects white space inside the
    // domain and Unicode spaces anywhere in it.
    for (std::size_t i = 0; i < domain.size(); ++i)
        if (is_unicode_space_start(domain, i, len)) return std::nullopt;
    return domain;
}

}  // namespace kelo::mail
