#include "mail/messages/summary_merge.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "text/rfc3339.h"

namespace kelo::mail {
using model::MailSummary;

std::vector<MailSummary> merge_mail_summaries(std::vector<std::vector<MailSummary>> lists, std::uint32_t limit) {
    // The order is decided on small keys and only the kept summaries are
    // moved: a summary is large, and most of a unified page's are dropped.
    struct Key {
        std::optional<std::chrono::sys_seconds> when;
        MailSummary* summary;
        std::size_t joined;  // position in the joined lists: equal keys keep it
    };
    std::size_t total = 0;
    for (const auto& list : lists) total += list.size();
    std::vector<Key> keys;
    keys.reserve(total);
    for (auto& list : lists)
        for (auto& s : list) keys.push_back({text::read_rfc3339(s.date), &s, keys.size()});
    const auto newer = [](const Key& a, const Key& b) {
        if (a.when != b.when) return a.when > b.when;  // none is below every instant
        if (a.summary->account_id != b.summary->account_id) return a.summary->account_id < b.summary->account_id;
        if (a.summary->uid != b.summary->uid) return a.summary->uid > b.summary->uid;
        return a.joined < b.joined;
    };
    const auto kept = static_cast<std::ptrdiff_t>(std::min<std::size_t>(total, limit));
    std::partial_sort(keys.begin(), keys.begin() + kept, keys.end(), newer);
    std::vector<MailSummary> out;
    out.reserve(static_cast<std::size_t>(kept));
    for (auto k = keys.begin(); k != keys.begin() + kept; ++k) out.push_back(std::move(*k->summary));
    return out;
}

}  // namespace kelo::mail
