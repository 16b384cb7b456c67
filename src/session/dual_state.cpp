/*
 * Keeps the state behind the two identities in memory, along with a copy of the primary credential
 * that is read from the credential store once. The second identity is a record, an in-use flag and
 * a serial, all guarded by mu_. A caller takes a ticket carrying the serial, does its network work
 * without that lock, then hands the serial back, so a late answer is dropped if another identity
 * was paired meanwhile. The primary credential has its own mutex. Nothing here touches the REST
 * client's token: callers change it themselves while holding switch_lock().
 */
#include "session/dual_state.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "framework/app.h"
#include "json/parse.h"
#include "platform/credential_store.h"

namespace kelo::session {
namespace {

// The credential-store secret of the primary identity: a small JSON object
// with the token and the back end's root flag. A secret that is not such an
// object is a bare token (as older versions stored it), root not confirmed.
std::string encode_primary(const PrimaryCredential& c) {
    // decode_primary looks up these same two keys; if "token" were renamed on one side only, it
    // would take the whole JSON text for the token.
    return nlohmann::json{{"root", c.root}, {"token", c.token}}.dump();
}

PrimaryCredential decode_primary(const std::string& secret) {
    auto parsed = kelo::json::parse(secret);
    if (parsed && parsed->is_object()) {
        const nlohmann::json& v = *parsed;
        auto token = v.find("token");
        auto root = v.find("root");
        // Only a boolean true confirms root: {"token":"abc","root":1} gives the token abc with
        // root false.
        if (token != v.end() && token->is_string())
            return {token->get<std::string>(), root != v.end() && root->is_boolean() && root->get<bool>()};
    }
    return {secret, false};
}

}  // namespace

// Needs mu_ held by the caller, as std::mutex cannot be locked twice by one thread. The checks
// come before the first assignment, so a refusal here changes nothing.
Result<void> DualState::pair_locked(std::string_view primary_role, SecondaryIdentity candidate) {
    if (secondary_) return fail("dual-already-paired");
    bool primary_root = primary_role == "root";
    bool candidate_root = candidate.session.role == "root";
    // Equal flags mean both are root or neither is: "root" with "user" passes, while "user" with
    // "admin" fails because both count as not root.
    if (primary_root == candidate_root) return fail("dual-same-kind");
    secondary_ = std::move(candidate);
    active_ = true;
    // Clearing does not reset the serial, so a ticket with serial 3 cannot match the next pairing,
    // which gets 4.
    ++serial_;
    return {};
}

Result<void> DualState::pair_secondary(std::string_view primary_role, SecondaryIdentity candidate) {
    std::lock_guard lk(mu_);
    return pair_locked(primary_role, std::move(candidate));
}

Result<void> DualState::set_impersonation(std::string_view primary_role, SecondaryIdentity candidate) {
    std::lock_guard lk(mu_);
    if (secondary_ && active_) return fail("impersonate-root-secondary");
    // pair_locked refuses while a secondary is held, so the inactive one goes first; one lock
    // spans both steps and no other thread sees the gap.
    secondary_.reset();
    active_ = false;
    return pair_locked(primary_role, std::move(candidate));
}

Result<std::optional<std::pair<std::string, SessionInfo>>> DualState::toggle_identity() {
    std::lock_guard lk(mu_);
    if (!secondary_) return fail("dual-no-secondary");
    active_ = !active_;
    // An empty optional is a success: the primary is in use again and the caller must supply its
    // token.
    if (!active_) return std::optional<std::pair<std::string, SessionInfo>>();
    return std::optional(std::pair(secondary_->jwt, secondary_->session));
}

Result<void> DualState::clear_impersonation() {
    std::lock_guard lk(mu_);
    // Tests the kind of identity and not whether it is in use, so an impersonation that was
    // toggled away can still be ended.
    if (!secondary_ || !secondary_->impersonated) return fail("dual-not-impersonated");
    secondary_.reset();
    active_ = false;
    return {};
}

void DualState::clear_secondary() {
    std::lock_guard lk(mu_);
    secondary_.reset();
    active_ = false;
}

std::optional<SessionInfo> DualState::active_session() const {
    std::lock_guard lk(mu_);
    if (!secondary_ || !active_) return std::nullopt;
    return secondary_->session;
}

std::optional<SecondaryTicket> DualState::active_ticket() const {
    std::lock_guard lk(mu_);
    if (!secondary_ || !active_) return std::nullopt;
    const auto& s = *secondary_;
    return SecondaryTicket{
        serial_, s.session.username, s.session.database, s.password, s.impersonated, s.session.user_id, s.jwt};
}

model::IdentityStatus DualState::status() const {
    std::lock_guard lk(mu_);
    // The three flags come from one locked read and agree with each other; separate calls to the
    // one-flag methods below may straddle a change.
    model::IdentityStatus st;
    st.has_secondary = secondary_.has_value();
    st.secondary_active = secondary_ && active_;
    st.impersonated = secondary_ && secondary_->impersonated;
    return st;
}

bool DualState::secondary_active() const { return status().secondary_active; }
bool DualState::secondary_present() const { return status().has_secondary; }
bool DualState::secondary_impersonated() const { return status().impersonated; }

void DualState::set_active_role(const std::string& role) {
    std::lock_guard lk(mu_);
    if (secondary_ && active_) secondary_->session.role = role;
}

bool DualState::set_active_theme(const std::string& theme) {
    std::lock_guard lk(mu_);
    if (!secondary_ || !active_) return false;
    secondary_->session.ui_theme = theme;
    return true;
}

bool DualState::replace_active_session(std::uint64_t serial, const std::string& database, const SessionInfo& s) {
    std::lock_guard lk(mu_);
    // The serial alone is not enough, because renew_active can move the same identity to another
    // database and keeps its serial. An answer fetched for "a" is then refused once the record
    // says "b".
    if (!secondary_ || !active_ || serial != serial_ || secondary_->session.database != database) return false;
    secondary_->session = s;
    return true;
}

bool DualState::renew_active(std::uint64_t serial, std::string jwt, SessionInfo s,
                             std::optional<std::string> password) {
    std::lock_guard lk(mu_);
    if (!secondary_ || !active_ || serial != serial_) return false;
    secondary_->jwt = std::move(jwt);
    secondary_->session = std::move(s);
    // Only nullopt keeps the stored password.
    if (password) secondary_->password = std::move(*password);
    return true;
}

std::optional<PrimaryCredential> DualState::primary(fw::App& app) {
    std::lock_guard lk(primary_mu_);
    // "No credential" is remembered too, so an empty store is asked just once.
    if (primary_loaded_) return primary_;
    auto stored = app.credentials().get(kTokenService, kPrimaryTokenAccount);
    if (!stored) {
        // Not remembered as loaded: the store may be reachable next time.
        logf("[session] token não lido do cofre de credenciais: {}", stored.error());
        return std::nullopt;
    }
    primary_loaded_ = true;
    primary_.reset();
    // The outer value says the store answered, the inner one whether it had an entry.
    if (*stored) primary_ = decode_primary(**stored);
    return primary_;
}

bool DualState::put_primary(fw::App& app, PrimaryCredential cred) {
    std::lock_guard lk(primary_mu_);
    auto r = app.credentials().set(kTokenService, kPrimaryTokenAccount, encode_primary(cred));
    if (!r)
        logf("[session] token não guardado no cofre de credenciais (vale só até o fim desta execução): {}", r.error());
    // Memory takes the credential even when the store refused it, so this run can go on with it.
    primary_ = std::move(cred);
    primary_loaded_ = true;
    return r.has_value();
}

void DualState::adopt_primary(PrimaryCredential cred) {
    std::lock_guard lk(primary_mu_);
    primary_ = std::move(cred);
    primary_loaded_ = true;
}

void DualState::clear_primary(fw::App& app) {
    std::lock_guard lk(primary_mu_);
    if (auto r = app.credentials().remove(kTokenService, kPrimaryTokenAccount); !r)
        logf("[session] token não apagado do cofre de credenciais: {}", r.error());
    primary_.reset();
    // Marked as loaded although empty: otherwise the next primary() would read the store again and
    // could bring back a token whose removal failed.
    primary_loaded_ = true;
}

std::optional<SessionInfo> active_secondary_session(fw::App& app) {
    auto dual = app.try_state<DualState>();
    return dual ? dual->active_session() : std::nullopt;
}

bool is_object_id(std::string_view text) {
    if (text.size() != 24) return false;
    for (char c : text) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

}  // namespace kelo::session
