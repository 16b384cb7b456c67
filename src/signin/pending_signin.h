#pragma once
// Sign-ins that finished in the browser and wait for their account to be
// saved, kept in memory under a random 32-character session id. An entry is
// usable for less than 900 seconds; expired entries are removed whenever the
// map is used, and claim() removes the entry it hands out.
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.h"
#include "signin/token_response.h"

namespace kelo::signin {

struct PendingSignIn {
    std::string refresh_token;
    std::string access_token;
    SteadyTime expires_at;  // of access_token
    std::string email;
    std::string display_name;  // empty when the provider gave none
    SteadyTime created_at{};
};

inline constexpr std::chrono::seconds kPendingSignInLife{900};

class PendingSignIns {
public:
    // `expired_text`: the failure of take() and claim() for an unknown or expired id.
    explicit PendingSignIns(std::string expired_text) : expired_text_(std::move(expired_text)) {}

    // Stores `signin` (created now) and returns its new session id.
    std::string complete(PendingSignIn signin, SteadyTime now = std::chrono::steady_clock::now());
    // A copy of the entry; it stays for a later look-up.
    Result<PendingSignIn> take(std::string_view session_id, SteadyTime now = std::chrono::steady_clock::now());
    // A copy of the entry, which is removed.
    Result<PendingSignIn> claim(std::string_view session_id, SteadyTime now = std::chrono::steady_clock::now());
    void discard(std::string_view session_id);
    std::size_t size() const;

private:
    void purge_locked(SteadyTime now);

    const std::string expired_text_;
    mutable std::mutex mu_;
    std::map<std::string, PendingSignIn, std::less<>> entries_;
};

}  // namespace kelo::signin
