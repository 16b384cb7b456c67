#include "mail_ai/links.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "core/log.h"
#include "json/json.h"
#include "mail/accounts/account_store.h"
#include "text/unicode_space.h"

namespace kelo::mail_ai {
namespace {

using nlohmann::json;

constexpr const char* kCardKey = "card_links";
constexpr const char* kRequestKey = "request_links";

template <class Link>
struct ReadLinks {
    std::vector<Link> links;
    bool whole = true;  // every stored element was read (or nothing was stored)
};

template <class Link>
ReadLinks<Link> read_links(const json& doc, const char* key) {
    ReadLinks<Link> out;
    auto it = doc.find(key);
    if (it == doc.end()) return out;
    if (!it->is_array()) {
        out.whole = false;
        return out;
    }
    for (std::size_t i = 0; i < it->size(); ++i) {
        auto link = kelo::json::from_value<Link>((*it)[i]);
        if (link) {
            out.links.push_back(std::move(*link));
        } else {
            out.whole = false;
            logf("[mail] vínculo ilegível em mail.json ({}, posição {}) ignorado: {}", key, i, link.error());
        }
    }
    return out;
}

Result<std::shared_ptr<platform::SettingsStore>> open_store(platform::SettingsStores& stores) {
    auto store = stores.load(mail::kMailStore);
    if (!store) return fail(fmt::format("Não consegui abrir os vínculos de e-mail: {}", store.error()));
    return store;
}

template <class Link>
Result<std::vector<Link>> load_links(platform::SettingsStores& stores, const char* key) {
    auto store = open_store(stores);
    if (!store) return std::unexpected(store.error());
    auto value = (*store)->get(key);
    if (!value) return std::vector<Link>{};
    return read_links<Link>(json{{key, std::move(*value)}}, key).links;
}

template <class Link, class Same>
void push_link(std::vector<Link>& list, Link link, std::size_t cap, Same same) {
    std::erase_if(list, [&](const Link& l) { return same(l, link); });
    list.push_back(std::move(link));
    if (list.size() > cap) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - cap));
}

template <class Link, class Push>
Result<void> add_link(platform::SettingsStores& stores, const char* key, Link link, Push push) {
    auto store = open_store(stores);
    if (!store) return std::unexpected(store.error());
    auto saved = (*store)->update_or_restore([&](json& doc) {
        auto stored = read_links<Link>(doc, key);
        if (!stored.whole) doc[fmt::format("{}_backup", key)] = doc[key];
        push(stored.links, std::move(link), kLinkCap);
        json list = json::array();
        for (const auto& l : stored.links) list.push_back(kelo::json::to_value(l));
        doc[key] = std::move(list);
    });
    if (!saved) return fail(fmt::format("Não consegui gravar o vínculo do e-mail: {}", saved.error()));
    return {};
}

}  // namespace

Result<std::vector<model::MailCardLink>> load_card_links(platform::SettingsStores& stores) {
    return load_links<model::MailCardLink>(stores, kCardKey);
}

Result<std::vector<model::MailRequestLink>> load_request_links(platform::SettingsStores& stores) {
    return load_links<model::MailRequestLink>(stores, kRequestKey);
}

void push_card_link(std::vector<model::MailCardLink>& list, model::MailCardLink link, std::size_t cap) {
    push_link(list, std::move(link), cap, [](const model::MailCardLink& a, const model::MailCardLink& b) {
        return a.message_id == b.message_id && a.account_id == b.account_id;
    });
}

void push_request_link(std::vector<model::MailRequestLink>& list, model::MailRequestLink link, std::size_t cap) {
    push_link(list, std::move(link), cap, [](const model::MailRequestLink& a, const model::MailRequestLink& b) {
        return a.message_id == b.message_id && a.account_id == b.account_id && a.kanban_id == b.kanban_id;
    });
}

Result<void> add_card_link(platform::SettingsStores& stores, model::MailCardLink link) {
    return add_link(stores, kCardKey, std::move(link), push_card_link);
}

Result<void> add_request_link(platform::SettingsStores& stores, model::MailRequestLink link) {
    return add_link(stores, kRequestKey, std::move(link), push_request_link);
}

std::string link_time_now() {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", utc);
}

Result<void> link_card(platform::SettingsStores& stores, model::MailCardLink link) {
    if (text::is_unicode_blank(link.message_id))
        return fail("Esta mensagem não tem Message-ID; não dá para vinculá-la ao cartão.");
    if (text::is_unicode_blank(link.card_id)) return fail("Cartão inválido.");
    if (text::is_unicode_blank(link.created_at)) link.created_at = link_time_now();
    return add_card_link(stores, std::move(link));
}

Result<void> link_request(platform::SettingsStores& stores, model::MailRequestLink link) {
    if (text::is_unicode_blank(link.message_id))
        return fail("Esta mensagem não tem Message-ID; não dá para vinculá-la ao pedido.");
    if (text::is_unicode_blank(link.kanban_id) || text::is_unicode_blank(link.thread_id))
        return fail("Pedido inválido.");
    if (text::is_unicode_blank(link.created_at)) link.created_at = link_time_now();
    return add_request_link(stores, std::move(link));
}

}  // namespace kelo::mail_ai
