/*
 * Holds finished sign-ins in one map that every method reaches under the same mutex. complete()
 * files an entry under a fresh random id, and that id is what take(), claim() and discard() look
 * up. Storing, taking and claiming first drop aged entries inside the same lock, so a look-up
 * cannot return an expired one.
 */
#include "signin/pending_signin.h"

#include "signin/signin_helpers.h"

namespace kelo::signin {

// The caller already holds mu_, which is not recursive, so locking here would deadlock. An entry
// aged exactly 900 seconds goes; one of 899 stays.
void PendingSignIns::purge_locked(SteadyTime now) {
    std::erase_if(entries_, [&](const auto& e) { return now - e.second.created_at >= kPendingSignInLife; });
}

std::string PendingSignIns::complete(PendingSignIn signin, SteadyTime now) {
    std::string id = random_url_token(24);
    signin.created_at = now;
    std::lock_guard lk(mu_);
    purge_locked(now);
    entries_.insert_or_assign(id, std::move(signin));
    return id;
}

Result<PendingSignIn> PendingSignIns::take(std::string_view session_id, SteadyTime now) {
    std::lock_guard lk(mu_);
    purge_locked(now);
    auto it = entries_.find(session_id);
    if (it == entries_.end()) return fail(expired_text_);
    return it->second;
}

Result<PendingSignIn> PendingSignIns::claim(std::string_view session_id, SteadyTime now) {
    std::lock_guard lk(mu_);
    purge_locked(now);
    auto it = entries_.find(session_id);
    if (it == entries_.end()) return fail(expired_text_);
    PendingSignIn out = std::move(it->second);
    entries_.erase(it);
    return out;
}

void PendingSignIns::discard(std::string_view session_id) {
    std::lock_guard lk(mu_);
    if (auto it = entries_.find(session_id); it != entries_.end()) entries_.erase(it);
}

std::size_t PendingSignIns::size() const {
    std::lock_guard lk(mu_);
    return entries_.size();
}

}  // namespace kelo::signin
