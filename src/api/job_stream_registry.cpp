/*
 * Maps each session id to the cancel token of its running stream, behind one mutex, and keeps a
 * set of tokens that a newer registration displaced. A stream registers, asks replaced() while it
 * runs, and unregisters at its end. Tokens are fired only after the lock is released, so whatever
 * a cancel sets off may call back into the registry.
 */
#include "api/job_stream_registry.h"

#include <utility>

namespace kelo::api {

JobStreamRegistry::JobStreamRegistry() : state_(std::make_shared<State>()) {}

void JobStreamRegistry::register_stream(const std::string& session_id, CancelPtr token) {
    CancelPtr older;
    {
        std::lock_guard lk(state_->mu);
        auto& slot = state_->streams[session_id];
        // Registering the same token twice changes nothing, so a stream cannot cancel itself here.
        if (slot != token) older = std::exchange(slot, std::move(token));
        if (older) state_->replaced.insert(older);
    }
    if (older) older->cancel();
}

void JobStreamRegistry::unregister_stream(const std::string& session_id, const CancelPtr& token) {
    std::lock_guard lk(state_->mu);
    // Erased whoever owns the entry: a replaced stream fails the check below, and its mark would
    // otherwise stay in the set.
    state_->replaced.erase(token);
    auto it = state_->streams.find(session_id);
    if (it != state_->streams.end() && it->second == token) state_->streams.erase(it);
}

bool JobStreamRegistry::replaced(const CancelPtr& token) const {
    std::lock_guard lk(state_->mu);
    return state_->replaced.contains(token);
}

bool JobStreamRegistry::cancel(const std::string& session_id) {
    CancelPtr token;
    {
        std::lock_guard lk(state_->mu);
        auto it = state_->streams.find(session_id);
        if (it == state_->streams.end()) return false;
        token = std::move(it->second);
        state_->streams.erase(it);
    }
    if (token) token->cancel();
    return true;
}

bool JobStreamRegistry::contains(const std::string& session_id) const {
    std::lock_guard lk(state_->mu);
    return state_->streams.contains(session_id);
}

std::size_t JobStreamRegistry::size() const {
    std::lock_guard lk(state_->mu);
    return state_->streams.size();
}

}  // namespace kelo::api
