#pragma once
// The application's opener for a command that opens the browser: the one of
// the handle, or, for a handle without one, an opener that opens nothing and
// says so.
#include "framework/app.h"
#include "platform/opener.h"

namespace kelo::fw {

platform::Opener& opener_of(App& app);

}  // namespace kelo::fw
