/*
 * Keeps the inbox marks in the settings store: marks_of reads them out of the JSON document and
 * marks_value writes them back, both dropping entries whose uidnext is 0. Saving and removing go
 * through update_inbox_marks, so the map a change receives is the one in the document at that
 * moment, not an earlier snapshot.
 */
#include "mail/mailbox/inbox_marks.h"

#include <fmt/format.h>

#include "mail/accounts/account_store.h"

namespace kelo::mail {
namespace {

using Json = nlohmann::json;

Result<std::shared_ptr<platform::SettingsStore>> open(platform::SettingsStores& stores) {
    auto s = stores.load(kMailStore);
    if (!s) return fail(fmt::format("Não consegui abrir as marcas da Caixa de Entrada: {}", s.error()));
    return s;
}

// An absent key, a value that is not an object and a map that does not parse give an empty map,
// not an error. The next update then replaces such a value with whatever its change put in.
InboxMarks marks_of(const Json& doc) {
    auto it = doc.find(kInboxMarksKey);
    if (it == doc.end() || !it->is_object()) return {};
    auto marks = json::from_value<InboxMarks>(*it);
    if (!marks) return {};
    std::erase_if(*marks, [](const auto& entry) { return entry.second.uidnext == 0; });
    return std::move(*marks);
}

Json marks_value(InboxMarks marks) {
    std::erase_if(marks, [](const auto& entry) { return entry.second.uidnext == 0; });
    return json::to_value(marks);
}

}  // namespace

Result<InboxMarks> load_inbox_marks(platform::SettingsStores& stores) {
    auto store = open(stores);
    if (!store) return std::unexpected(store.error());
    return marks_of((*store)->snapshot());
}

Result<void> update_inbox_marks(platform::SettingsStores& stores, const std::function<void(InboxMarks&)>& change) {
    auto store = open(stores);
    if (!store) return std::unexpected(store.error());
    auto r = (*store)->update([&](Json& doc) {
        InboxMarks marks = marks_of(doc);
        change(marks);
        // Only this key is assigned; the document's other keys stay as they are.
        doc[std::string(kInboxMarksKey)] = marks_value(std::move(marks));
    });
    if (!r) return fail(fmt::format("Não consegui gravar as marcas da Caixa de Entrada: {}", r.error()));
    return {};
}

Result<void> save_inbox_marks(platform::SettingsStores& stores, const InboxMarks& marks) {
    return update_inbox_marks(stores, [&](InboxMarks& stored) { stored = marks; });
}

Result<void> remove_inbox_mark(platform::SettingsStores& stores, std::string_view account_id) {
    auto marks = load_inbox_marks(stores);
    if (!marks) return std::unexpected(marks.error());
    // Looked up in a snapshot just to avoid a needless write. The erase below searches the current
    // marks again and does nothing if the entry went in between.
    if (marks->find(std::string(account_id)) == marks->end()) return {};
    return update_inbox_marks(stores, [&](InboxMarks& stored) { stored.erase(std::string(account_id)); });
}

}  // namespace kelo::mail
