#pragma once
// Process entry and application start-up.
#include <functional>

#include "core/result.h"
#include "framework/app.h"
#include "framework/window.h"

namespace kelo::app {

// The platform entry: bridge mode or the application; the process exit code.
int c_main(int argc, char** argv);

// Runs the application window until it closes. `observe`, when given, sees
// every call of the page before the command table does (benchmarks time the
// real window through it); it must leave the call to be answered.
using CallObserver = std::function<void(fw::Call&)>;
int run_app(bool automation, CallObserver observe = nullptr);

// The set-up hook: restores the session, applies the Google client, sets the
// window icon.
Result<void> setup_app(fw::App& app, fw::Window* main);

}  // namespace kelo::app
