#pragma once
// How many requests to one server may be under way at once, narrowed while
// the server asks to slow down: halved at each such answer (never below one)
// and widened by one at each success, up to the most it started with.
// Thread-safe; shared by every request to that server.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "core/cancel.h"

namespace kelo::net {

class RequestGate {
public:
    explicit RequestGate(std::size_t most);
    RequestGate(const RequestGate&) = delete;
    RequestGate& operator=(const RequestGate&) = delete;

    // Waits for a place until `deadline`; false when the deadline passed or
    // `cancel` (optional) fired first. Each true is paired with one leave().
    bool enter(std::chrono::steady_clock::time_point deadline, const CancelToken* cancel);
    void leave();

    void slow_down();  // the server refused a request as too many
    void speed_up();   // a request succeeded

    std::size_t limit() const;

private:
    const std::size_t most_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::size_t limit_;
    std::size_t under_way_ = 0;
};

}  // namespace kelo::net
