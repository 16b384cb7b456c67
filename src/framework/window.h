#pragma once
// The host's window: one native window with the web view that shows the
// front end. Platform-neutral face; the GTK implementation is host_gtk.cpp.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "framework/app.h"
#include "framework/channel.h"
#include "framework/context.h"

namespace kelo::fw {

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    // Sets the window icon from PNG bytes; false when they cannot be decoded.
    virtual Result<void> set_icon_png(std::string_view png) = 0;
    // Runs `body` as the body of an async function in the page (main
    // thread only); `done` gets the JSON text of what it returns, or the
    // error. Tests and benchmarks drive the page through it.
    virtual void run_script(const std::string& body, std::function<void(Result<std::string>)> done) = 0;
};

struct HostOptions {
    bool automation = false;  // let a WebDriver session drive the window
};

// Runs the application: creates the window "main" from the context, serves
// the embedded assets under kelo://app/, routes calls through the channel,
// calls the set-up hook once the window exists, and runs the event loop until
// the window closes. Returns the process exit code (101 when the set-up hook
// fails).
using SetupHook = std::function<Result<void>(App& app, Window* main)>;
int run_host(App& app, std::shared_ptr<const AppContext> ctx, InvokeHandler handler, SetupHook setup, HostOptions opts);

// Origin of the application's own pages.
inline constexpr std::string_view kAppOrigin = "kelo://app";

// Decides where a navigation goes: true when it may load in the web view
// (the application's own origin, or a frame's srcdoc document); otherwise `external` is set when the
// address should go to the system's handler (http, https, mailto, tel).
bool navigation_allowed(std::string_view uri, bool& external);

// MIME type for an asset path.
std::string mime_type_for(std::string_view path);

}  // namespace kelo::fw
