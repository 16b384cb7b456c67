#include "mail/messages/summary_merge.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

#include "text/rfc3339.h"

namespace kelo::mail {
using model::MailSummary;

std::vector<MailSummary> merge_mail_summaries(std::vector<std::vector<MailSummary>> lists, std::uint32_t limit) {
    struct Entry {
        std::optional<std::chrono::sys_seconds> when;
        MailSummary summary;
    };
    std::vector<Entry> all;
    for (auto& list : lists)
        for (auto& s : list) {
            auto when = text::read_rfc3339(s.date);
            all.push_back({when, std::move(s)});
        }
    std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) {
        if (a.when != b.when) return a.when > b.when;  // none is below every instant
        if (a.summary.account_id != b.summary.account_id) return a.summary.account_id < b.summary.account_id;
        return a.summary.uid > b.summary.uid;
    });
    if (all.size() > limit) all.resize(limit);
    std::vector<MailSummary> out;
    out.reserve(all.size());
    for (auto& e : all) out.push_back(std::move(e.summary));
    return out;
}

}  // namespace kelo::mail
