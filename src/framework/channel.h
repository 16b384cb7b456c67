#pragma once
// The command channel between the page and the native side. A call carries a
// command name, its JSON arguments, who is calling, and a reply that must be
// completed exactly once (from any thread) with the JSON text of the result
// or an error text.
//
// Names that begin with "plugin:" are the framework's own commands: admitted
// through the access list, then run by the plugins. Every other name goes to
// the program's command dispatcher (the invoke handler).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "framework/app.h"
#include "framework/context.h"
#include "framework/grants.h"

namespace kelo::fw {

class Window;  // the calling web-view window, when there is one

struct Call {
    std::string name;
    nlohmann::json args = nlohmann::json::object();
    bool raw_body = false;  // the call carried bytes instead of JSON
    Caller caller;
    Window* window = nullptr;
    // Completes the call: JSON text of the result, or the error text.
    std::function<void(Result<std::string>)> reply;
    // Completes the call with bytes, when the caller takes them as such (the
    // page gets a Uint8Array); see reply_with_bytes.
    std::function<void(std::vector<std::uint8_t>)> reply_bytes;
};

// Returns false when the name is not one of the program's commands; the call
// has then not been answered.
using InvokeHandler = std::function<bool(Call&)>;

std::string unknown_command_text(std::string_view name);

// A plugin command: runs with the call and answers it (at once or later).
using PluginCommand = std::function<void(Call&)>;

class Channel {
public:
    Channel(App& app, std::shared_ptr<const AppContext> ctx, InvokeHandler handler);

    // Registers the implementation of one "plugin:<module>|<cmd>" key.
    void add_plugin_command(std::string key, PluginCommand cmd);
    // Handles one call (on the main thread).
    void handle(Call call);

    App& app() { return app_; }
    const AppContext& context() const { return *ctx_; }

private:
    App& app_;
    std::shared_ptr<const AppContext> ctx_;
    InvokeHandler handler_;
    std::map<std::string, PluginCommand, std::less<>> plugins_;
};

// Replies helpers.
inline void reply_json(Call& c, const nlohmann::json& v) { c.reply(v.dump()); }
inline void reply_ordered(Call& c, const nlohmann::ordered_json& v) { c.reply(v.dump()); }
inline void reply_error(Call& c, std::string text) { c.reply(fail(std::move(text))); }
// Answers bytes as bytes where the caller can take them, else as the JSON
// array of their values.
void reply_with_bytes(Call& c, std::vector<std::uint8_t> bytes);

}  // namespace kelo::fw
