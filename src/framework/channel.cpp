/*
 * Routes a call to a plugin command or to the application's handler. handle() wraps the reply
 * functions, asks the access rules, then dispatches by the "plugin:" prefix; exceptions thrown on
 * the way become error replies. Plugins come from a map filled by add_plugin_command(), where a
 * later entry under the same key replaces the earlier.
 */
#include "framework/channel.h"

#include "json/compact_parse.h"

#include <fmt/format.h>

#include <atomic>
#include <exception>

namespace kelo::fw {

std::string unknown_command_text(std::string_view name) { return fmt::format("Comando {} não encontrado", name); }

void reply_with_bytes(Call& c, std::vector<std::uint8_t> bytes) {
    if (c.reply_bytes) return c.reply_bytes(std::move(bytes));
    // The fallback for a call without a byte reply: the bytes go out as JSON text.
    nlohmann::json numbers = nlohmann::json::binary(std::move(bytes));
    json::expand_binary(numbers);
    c.reply(numbers.dump());
}

Channel::Channel(App& app, std::shared_ptr<const AppContext> ctx, InvokeHandler handler)
    : app_(app), ctx_(std::move(ctx)), handler_(std::move(handler)) {}

void Channel::add_plugin_command(std::string key, PluginCommand cmd) { plugins_[std::move(key)] = std::move(cmd); }

void Channel::handle(Call call) {
    // Whatever happens below, the call is answered exactly once.
    auto reply = std::make_shared<std::function<void(Result<std::string>)>>(std::move(call.reply));
    // Shared by both reply functions and their copies: when a handler answers with bytes and then
    // throws, the error reply below is dropped.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    call.reply = [reply, answered](Result<std::string> r) {
        if (answered->exchange(true)) return;
        (*reply)(std::move(r));
    };
    if (call.reply_bytes) {
        call.reply_bytes = [bytes = std::move(call.reply_bytes), answered](std::vector<std::uint8_t> b) {
            if (answered->exchange(true)) return;
            bytes(std::move(b));
        };
    }
    try {
        if (call.name.starts_with("plugin:")) {
            // Access comes before the lookup, so a refused caller gets the access error even for a
            // command that is not registered.
            if (auto ok = ctx_->access.admit(call.name, call.caller); !ok) return call.reply(fail(ok.error()));
            auto it = plugins_.find(call.name);
            if (it == plugins_.end())
                return call.reply(fail(fmt::format("O comando {} não está disponível nesta plataforma.", call.name)));
            json::expand_binary(call.args);  // plugins read the plain form
            return it->second(call);
        }
        if (auto ok = ctx_->access.admit_app_command(call.name, call.caller); !ok) return call.reply(fail(ok.error()));
        // False from the handler means the name is unknown; on true nothing is sent here, so the
        // reply is left to the handler.
        if (!handler_ || !handler_(call)) call.reply(fail(unknown_command_text(call.name)));
    } catch (const std::exception& e) {
        call.reply(fail(fmt::format("erro interno no comando {}: {}", call.name, e.what())));
    } catch (...) {
        call.reply(fail(fmt::format("erro interno no comando {}", call.name)));
    }
}

}  // namespace kelo::fw
