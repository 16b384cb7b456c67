#pragma once
// The names of the managed state objects, as the error of a command whose
// state was never registered gives them.
#include <string_view>

namespace kelo::api {
class RestClient;
class JobStreamRegistry;
}  // namespace kelo::api
namespace kelo::session {
class DualState;
}
namespace kelo::chat {
class ClaudeSessionRegistry;
class ChatTurns;
}  // namespace kelo::chat
namespace kelo::mail {
struct MailState;
struct MailSignInState;
}  // namespace kelo::mail
namespace kelo::calendar {
struct CalState;
}

namespace kelo::commands {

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
constexpr std::string_view state_name<chat::ClaudeSessionRegistry>() {
    return "ClaudeSessionRegistry";
}
template <>
constexpr std::string_view state_name<chat::ChatTurns>() {
    return "ChatTurns";
}
template <>
constexpr std::string_view state_name<mail::MailState>() {
    return "MailState";
}
// The sign-in part of the mail client's state.
template <>
constexpr std::string_view state_name<mail::MailSignInState>() {
    return "MailState";
}
template <>
constexpr std::string_view state_name<calendar::CalState>() {
    return "CalState";
}

}  // namespace kelo::commands
