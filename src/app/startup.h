#pragma once
// Process entry and application start-up.
#include "core/result.h"
#include "framework/app.h"
#include "framework/window.h"

namespace kelo::app {

// The platform entry: bridge mode or the application; the process exit code.
int c_main(int argc, char** argv);

// The set-up hook: restores the session, applies the Google client, sets the
// window icon.
Result<void> setup_app(fw::App& app, fw::Window* main);

}  // namespace kelo::app
