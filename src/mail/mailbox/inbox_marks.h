#pragma once
// The inbox marks: for each mail account, the INBOX's UIDVALIDITY and UIDNEXT
// at the end of its last new-mail check, kept under the key "inbox_marks" of
// "mail.json" as {"<account id>": {"uidnext": N, "uidvalidity": V}, ...}.
//
// A value under the key that does not read as a whole map of marks counts as
// no marks. A UIDNEXT of 0 (which no server announces) means no mark: such
// entries are neither read nor written. Every change is a read-change-write
// under the store's one lock (account_store.h shares it), so a check and an
// account deletion at the same moment never lose each other's changes.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/json.h"
#include "platform/settings_store.h"

namespace kelo::mail {

struct Mark {
    std::uint32_t uidvalidity = 0;
    std::uint32_t uidnext = 0;

    bool operator==(const Mark&) const = default;
};

constexpr auto json_record(json::Tag<Mark>) {
    return json::record<Mark>("Mark", json::field("uidvalidity", &Mark::uidvalidity),
                              json::field("uidnext", &Mark::uidnext));
}

using InboxMarks = std::map<std::string, Mark>;

inline constexpr std::string_view kInboxMarksKey = "inbox_marks";

Result<InboxMarks> load_inbox_marks(platform::SettingsStores& stores);
// Replaces every stored mark by `marks`.
Result<void> save_inbox_marks(platform::SettingsStores& stores, const InboxMarks& marks);
// Changes the stored marks in place: other accounts' marks written meanwhile
// are kept.
Result<void> update_inbox_marks(platform::SettingsStores& stores, const std::function<void(InboxMarks&)>& change);
// Without a mark for the account nothing is written.
Result<void> remove_inbox_mark(platform::SettingsStores& stores, std::string_view account_id);

}  // namespace kelo::mail
