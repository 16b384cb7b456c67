/*
 * Reads, changes and validates the account list kept in the mail settings document. Loading parses
 * a snapshot into readable accounts and raw leftovers, and the lookups work on that copy. Changes
 * go through update_mail_accounts, which parses the document again inside the store's update
 * callback and writes both groups back. The validation functions touch no store: they return or
 * adjust the account they are given, so callers run them before saving.
 */
#include "mail/accounts/account_store.h"

#include <fmt/format.h>

#include "core/log.h"
#include "model/mail_presets.h"
#include "text/unicode_space.h"

namespace kelo::mail {
namespace {

struct Parsed {
    std::vector<model::MailAccount> accounts;
    std::vector<nlohmann::json> unreadable;
};

// A missing "accounts" key or one that is not an array yields two empty lists, not an error. A bad
// element is logged with its zero-based position and kept as raw JSON.
Parsed parse_accounts(const nlohmann::json& doc) {
    Parsed out;
    auto it = doc.find("accounts");
    if (it == doc.end() || !it->is_array()) return out;
    for (std::size_t i = 0; i < it->size(); ++i) {
        auto a = model::read_mail_account((*it)[i]);
        if (a) {
            out.accounts.push_back(std::move(*a));
        } else {
            kelo::log_line(
                fmt::format("[mail] conta ilegível em mail.json (posição {}) deixada como está: {}", i, a.error()));
            out.unreadable.push_back((*it)[i]);
        }
    }
    return out;
}

// Unreadable elements move behind the readable ones: a list of A, broken, B is written back as A,
// B, broken.
nlohmann::json accounts_value(const Parsed& p) {
    nlohmann::json arr = model::mail_account_to_value(p.accounts);
    for (const auto& raw : p.unreadable) arr.push_back(raw);
    return arr;
}

Result<std::shared_ptr<platform::SettingsStore>> open(platform::SettingsStores& stores) {
    auto s = stores.load(kMailStore);
    if (!s) return fail(fmt::format("Não consegui abrir as contas de e-mail: {}", s.error()));
    return s;
}

}  // namespace

Result<std::vector<model::MailAccount>> load_mail_accounts(platform::SettingsStores& stores) {
    auto store = open(stores);
    if (!store) return std::unexpected(store.error());
    return parse_accounts((*store)->snapshot()).accounts;
}

Result<std::set<std::string, std::less<>>> stored_account_ids(platform::SettingsStores& stores) {
    auto store = open(stores);
    if (!store) return std::unexpected(store.error());
    auto parsed = parse_accounts((*store)->snapshot());
    std::set<std::string, std::less<>> ids;
    for (auto& a : parsed.accounts) ids.insert(std::move(a.id));
    // Elements that are not objects, or whose "id" is missing or not text, add nothing. The set
    // also merges repeated ids.
    for (const auto& raw : parsed.unreadable)
        if (auto id = raw.find("id"); raw.is_object() && id != raw.end() && id->is_string())
            ids.insert(id->get<std::string>());
    return ids;
}

Result<model::MailAccount> find_mail_account(platform::SettingsStores& stores, std::string_view id) {
    auto all = load_mail_accounts(stores);
    if (!all) return std::unexpected(all.error());
    for (auto& a : *all)
        if (a.id == id) return std::move(a);
    return fail("Conta de e-mail não encontrada.");
}

Result<void> update_mail_accounts(platform::SettingsStores& stores,
                                  const std::function<void(std::vector<model::MailAccount>&)>& change) {
    auto store = open(stores);
    if (!store) return std::unexpected(store.error());
    // The list is parsed from the document handed to the callback, not from an earlier snapshot,
    // so `change` sees what is stored at that moment. It is given only the readable accounts and
    // cannot drop the others.
    auto r = (*store)->update([&](nlohmann::json& doc) {
        auto parsed = parse_accounts(doc);
        change(parsed.accounts);
        // Only this key is assigned; other keys of the document stay as they are.
        doc["accounts"] = accounts_value(parsed);
    });
    if (!r) return fail(fmt::format("Não consegui gravar as contas de e-mail: {}", r.error()));
    return {};
}

Result<void> save_mail_accounts(platform::SettingsStores& stores, const std::vector<model::MailAccount>& accounts) {
    return update_mail_accounts(stores, [&](std::vector<model::MailAccount>& list) { list = accounts; });
}

// A replaced account keeps its place in the list; only the first match is replaced.
void upsert_account(std::vector<model::MailAccount>& accounts, model::MailAccount account) {
    for (auto& a : accounts)
        if (a.id == account.id) {
            a = std::move(account);
            return;
        }
    accounts.push_back(std::move(account));
}

// Changes `server` in place, even when a later check fails. `label` names the server in the
// message shown to the user.
Result<void> validate_server(model::MailServer& server, std::string_view label) {
    server.host = std::string(text::trim_unicode_space(server.host));
    if (server.host.empty()) return fail(fmt::format("Informe o servidor de {}.", label));
    if (server.port == 0) return fail(fmt::format("Informe a porta do servidor de {}.", label));
    if (server.security == model::MailSecurity::plain && !model::is_loopback_host(server.host))
        return fail(fmt::format(
            "Conexão sem TLS só é permitida com servidor local (localhost). Escolha TLS ou STARTTLS para o servidor "
            "de {}.",
            label));
    return {};
}

Result<model::MailAccount> normalize_account(model::MailAccount a) {
    for (auto* t : {&a.email, &a.label, &a.display_name, &a.username}) *t = std::string(text::trim_unicode_space(*t));
    auto at = a.email.find('@');
    // Refuses "ana" (no @), "@x.com" (nothing before it), "ana@" (nothing after it) and an address
    // with white space inside; the outer white space is already gone.
    if (at == std::string::npos || at == 0 || at + 1 == a.email.size() || text::contains_unicode_space(a.email))
        return fail("Informe um e-mail válido (com @).");
    // Must follow the trimming, so that a user name of blanks counts as empty and receives the
    // trimmed address.
    if (a.username.empty()) a.username = a.email;
    if (auto r = validate_server(a.imap, "entrada (IMAP)"); !r) return std::unexpected(r.error());
    if (auto r = validate_server(a.smtp, "saída (SMTP)"); !r) return std::unexpected(r.error());
    return a;
}

}  // namespace kelo::mail
