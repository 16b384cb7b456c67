#pragma once
// The identities of a signed-in user: the primary one (whose record lives in
// "session.json" and whose token lives in the credential store) and an
// optional second one held in memory only, either a paired sign-in of a
// second account or an impersonation opened by a root user. Which of them the
// back end sees is decided by the token the shared REST client holds; the
// session code swaps it.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "model/session_results.h"
#include "session/record.h"

namespace kelo::fw {
class App;
}

namespace kelo::session {

struct SecondaryIdentity {
    std::string jwt;
    SessionInfo session;
    std::string password;  // of a paired sign-in, for signing it in again; empty for an impersonation
    bool impersonated = false;
};

// The primary identity's token as this process knows it, and whether the back
// end said at the last sign-in or refresh that the user is root.
struct PrimaryCredential {
    std::string token;
    bool root = false;
};

// A copy of what re-establishing the active second identity needs.
struct SecondaryTicket {
    std::uint64_t serial = 0;  // tells a later identity from this one
    std::string username;
    std::string database;
    std::string password;
    bool impersonated = false;
    std::optional<std::string> user_id;
    std::string jwt;
};

// Managed state: the second identity and the in-process copy of the primary
// credential. Three locks, always taken in this order and never across a
// network request:
// - the switch lock, held by a command while it changes which identity is in
//   use and the REST client's token together, so the two never disagree;
// - the primary lock around the primary credential (its first use reads the
//   credential store);
// - the state lock around the second identity, held only for in-memory steps.
class DualState {
public:
    DualState() = default;
    DualState(const DualState&) = delete;
    DualState& operator=(const DualState&) = delete;

    std::unique_lock<std::mutex> switch_lock() { return std::unique_lock(switch_mu_); }

    // --- the second identity (each takes the state lock) ---
    // Stores the candidate as the active secondary; exactly one of the two
    // identities must be root.
    Result<void> pair_secondary(std::string_view primary_role, SecondaryIdentity candidate);
    // Replaces an inactive secondary by an impersonated one.
    Result<void> set_impersonation(std::string_view primary_role, SecondaryIdentity candidate);
    // Swaps the active identity; the secondary's token and record when it is
    // now active, none when the primary is.
    Result<std::optional<std::pair<std::string, SessionInfo>>> toggle_identity();
    Result<void> clear_impersonation();
    void clear_secondary();

    std::optional<SessionInfo> active_session() const;
    std::optional<SecondaryTicket> active_ticket() const;
    model::IdentityStatus status() const;
    bool secondary_active() const;
    bool secondary_present() const;
    bool secondary_impersonated() const;

    // Changes of the active secondary's record; each does nothing when no
    // secondary is active, or (with a serial) when it is another identity.
    void set_active_role(const std::string& role);
    // False when no secondary is active (the theme then belongs to the
    // primary identity).
    bool set_active_theme(const std::string& theme);
    // Replaces the record when the active secondary is still `serial` and
    // still works in `database`; false otherwise.
    bool replace_active_session(std::uint64_t serial, const std::string& database, const SessionInfo& s);
    // Stores a fresh token and record for the active secondary when it is
    // still `serial`; a non-empty `password` replaces the stored one.
    bool renew_active(std::uint64_t serial, std::string jwt, SessionInfo s, std::optional<std::string> password);

    // --- the primary credential (takes the primary lock) ---
    // Read from the credential store at first use.
    std::optional<PrimaryCredential> primary(fw::App& app);
    // Keeps it in memory and in the credential store; false (and a log line)
    // when the store did not take it: the token then lasts only for this run.
    bool put_primary(fw::App& app, PrimaryCredential cred);
    // Keeps it in memory only (a token read from an older session file that
    // the credential store did not take).
    void adopt_primary(PrimaryCredential cred);
    void clear_primary(fw::App& app);

private:
    Result<void> pair_locked(std::string_view primary_role, SecondaryIdentity candidate);

    std::mutex switch_mu_;

    std::mutex primary_mu_;
    bool primary_loaded_ = false;
    std::optional<PrimaryCredential> primary_;

    mutable std::mutex mu_;
    std::optional<SecondaryIdentity> secondary_;
    bool active_ = false;
    std::uint64_t serial_ = 0;
};

// The active second identity's record, or none (also when no DualState is
// registered).
std::optional<SessionInfo> active_secondary_session(fw::App& app);

// Where the primary identity's token is kept in the credential store.
inline constexpr const char* kTokenService = "kelo-client-token";
inline constexpr const char* kPrimaryTokenAccount = "primary";

// True for an object id: 24 ASCII hexadecimal digits.
bool is_object_id(std::string_view text);

}  // namespace kelo::session
