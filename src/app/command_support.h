#pragma once
// Helpers for the command table: looking up the managed state a handler
// names, with the error text that names the state and the command.
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "api/job_stream_registry.h"
#include "api/rest_client.h"
#include "app/dispatcher.h"
#include "app/managed_state.h"
#include "chat/turn.h"
#include "mail/signin_state.h"
#include "session/dual_state.h"

namespace kelo::app {

template <class T>
constexpr std::string_view state_name();
template <>
constexpr std::string_view state_name<api::RestClient>() {
    return "RestClient";
}
template <>
constexpr std::string_view state_name<api::JobStreamRegistry>() {
    return "JobStreamRegistry";
}
template <>
constexpr std::string_view state_name<session::DualState>() {
    return "DualState";
}
template <>
constexpr std::string_view state_name<ClaudeSessionRegistry>() {
    return "ClaudeSessionRegistry";
}
template <>
constexpr std::string_view state_name<chat::ChatTurns>() {
    return "ChatTurns";
}
template <>
constexpr std::string_view state_name<MailState>() {
    return "MailState";
}
// The sign-in part of the mail client's state.
template <>
constexpr std::string_view state_name<mail::MailSignInState>() {
    return "MailState";
}
template <>
constexpr std::string_view state_name<CalState>() {
    return "CalState";
}

// Calls f with a reference to each managed object S..., or fails naming the
// first one that is not registered.
template <class... S, class F>
Result<nlohmann::ordered_json> with_state(Ctx& c, F&& f) {
    std::tuple<std::shared_ptr<S>...> ptrs{c.app.template try_state<S>()...};
    std::string missing;
    ((missing.empty() && !std::get<std::shared_ptr<S>>(ptrs) ? (void)(missing = std::string(state_name<S>()))
                                                             : (void)0),
     ...);
    if (!missing.empty()) return fail(Ctx::unregistered_state_text(missing, c.command));
    return std::apply([&](auto&... p) { return f(*p...); }, ptrs);
}

}  // namespace kelo::app
