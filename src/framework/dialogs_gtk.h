#pragma once
#include <memory>

#include "framework/dialogs.h"

namespace kelo::fw {

// GTK file and message dialogs; safe to call from any thread (they run on
// the main thread and the caller waits for the user's answer).
std::shared_ptr<Dialogs> make_gtk_dialogs();

}  // namespace kelo::fw
