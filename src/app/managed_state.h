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

#include "calendar/cal_state.h"
#include "chat/session_registry.h"
#include "mail/mail_state.h"
#include "nlohmann/json.hpp"
#include "signin/google_signin.h"

namespace kelo::app {

using chat::ClaudeSessionRegistry;  // agent session ids by conversation id

using mail::MailState;

using calendar::CalState;

}  // namespace kelo::app
