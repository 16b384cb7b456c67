#pragma once
// The running job streams, each under the session id the front end chose,
// with the cancel token through which it is asked to stop. Copies share one
// map. Each operation holds the lock for one map operation only.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/cancel.h"

namespace kelo::api {

class JobStreamRegistry {
public:
    JobStreamRegistry();

    // Registers a starting stream. A stream still registered under the same
    // session id is cancelled (it would otherwise run on out of reach of any
    // cancel), marked as replaced, and the new token takes its place.
    void register_stream(const std::string& session_id, CancelPtr token);

    // A stream ending: removes its entry, but only while the entry still
    // holds this stream's own token (a newer stream's entry stays), and
    // forgets that it was replaced.
    void unregister_stream(const std::string& session_id, const CancelPtr& token);

    // Removes the entry and fires its token; false when none was registered.
    bool cancel(const std::string& session_id);

    // True when a newer stream took this stream's session id: the shared
    // event name is then the newer stream's alone.
    bool replaced(const CancelPtr& token) const;

    bool contains(const std::string& session_id) const;
    std::size_t size() const;

private:
    struct State {
        mutable std::mutex mu;
        std::unordered_map<std::string, CancelPtr> streams;
        std::unordered_set<CancelPtr> replaced;
    };
    std::shared_ptr<State> state_;
};

}  // namespace kelo::api
