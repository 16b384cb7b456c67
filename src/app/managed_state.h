#pragma once
// Managed state objects whose subsystems are still to come; each holds its
// start contents and guards itself. The subsystems that own them replace
// these with their full types.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "chat/session_registry.h"
#include "mail/google_signin.h"
#include "mail/mail_state.h"
#include "nlohmann/json.hpp"

namespace kelo::app {

using chat::ClaudeSessionRegistry;  // agent session ids by conversation id

using mail::MailState;

// The calendar's state: the Google Calendar API base and the sync lock.
struct CalState {
    std::string google_calendar_base = "https://www.googleapis.com/calendar/v3";
    std::mutex sync_lock;  // one calendar sync at a time
    // The calendar's Google connection: same client as mail sign-in, own attempts and tokens.
    std::shared_ptr<mail::GoogleSignInState> google_sign_in = std::make_shared<mail::GoogleSignInState>();
};

}  // namespace kelo::app
