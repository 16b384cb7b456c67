#pragma once
// A Microsoft account's refresh token and its cached access tokens (one for
// IMAP, one for sending through Graph), and the refresh that hands out a
// cached token while it has more than a minute to live and otherwise trades
// the refresh token for a new one. A rotated refresh token goes to the
// account's renewal callback first, then replaces the one in memory; when the
// callback could not store it, the next use of the state tries again.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "signin/microsoft_config.h"
#include "signin/refresh_error.h"
#include "signin/token_response.h"

namespace kelo::signin {

enum class MicrosoftResource { Imap, GraphSend };

std::string_view microsoft_resource_scope(MicrosoftResource resource);

// Shared by every operation on one account. Lock order: the resource's slot
// lock, then refresh_mu; both are held across the token request (bounded by
// the client's 30-second limit), so one refresh token is never sent twice at
// once and a rotation is seen by the next refresh.
struct MicrosoftTokenState {
    explicit MicrosoftTokenState(std::string refresh, std::optional<CachedAccessToken> first_imap = std::nullopt)
        : refresh_token(std::move(refresh)), imap(std::move(first_imap)) {}

    std::mutex refresh_mu;
    std::string refresh_token;
    bool refresh_unsaved = false;  // rotated, but the renewal callback failed to store it

    std::mutex imap_mu;
    std::optional<CachedAccessToken> imap;
    std::mutex graph_mu;
    std::optional<CachedAccessToken> graph;
};

// Called with a rotated refresh token; stores it and says whether it could.
using RenewedCallback = std::shared_ptr<const std::function<Result<void>(const std::string& refresh_token)>>;

struct MicrosoftCredential {
    std::string user;  // the XOAUTH2 user: the account's user name
    std::shared_ptr<MicrosoftTokenState> state;
    std::shared_ptr<const MicrosoftOAuthConfig> config;
    RenewedCallback on_renewed;  // none: a sign-in under test, rotations stay in memory
};

// The access token for `resource`; `force` skips the cached one. Failures:
// no answer (Network), an expired or revoked authorization (Revoked), another
// refusal by the endpoint, the company's missing approval among them
// (Rejected), an answer without an access token (Other); each leaves the
// state unchanged.
std::expected<std::string, RefreshError> refresh_microsoft_token(const MicrosoftCredential& credential,
                                                                 MicrosoftResource resource, bool force);

}  // namespace kelo::signin
