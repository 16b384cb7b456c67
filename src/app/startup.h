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

// Restores the signed-in session from "session.json" and the credential
// store into the REST client. Fails only when the store cannot be opened.
Result<void> restore_session(fw::App& app);

// Credential-store entry of the back end's bearer token.
inline constexpr const char* kTokenService = "kelo-client-token";
inline constexpr const char* kPrimaryTokenAccount = "primary";

}  // namespace kelo::app
