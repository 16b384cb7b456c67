#pragma once
// What a session operation fails with: a back-end request that failed, kept
// as its RestError, or a failure of the session layer itself (a store that
// could not be read or written, an answer without a token, the codes the
// page knows by their words, such as "needs-password"), which is its text.
// session_error_text makes the one text a command answers.
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "api/rest_client.h"
#include "core/result.h"

namespace kelo::session {

struct SessionError {
    std::optional<api::RestError> request;  // the back-end request that failed
    std::string text;                       // without a request: what went wrong
};

template <class T>
using SessionResult = std::expected<T, SessionError>;

inline std::unexpected<SessionError> session_fail(std::string text) {
    return std::unexpected(SessionError{std::nullopt, std::move(text)});
}
inline std::unexpected<SessionError> request_failed(api::RestError error) {
    return std::unexpected(SessionError{std::move(error), {}});
}

// A request's failure as rest_error_text words it, every credential
// replaced and cut to its first 400 bytes (a refused token begins "401 ",
// by which the page knows it); otherwise the text.
std::string session_error_text(const SessionError& error);

// The outcome with its failure made that text, as a command answers it.
template <class T>
Result<T> with_error_text(SessionResult<T> r) {
    if (!r) return fail(session_error_text(r.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*r);
    }
}

}  // namespace kelo::session
