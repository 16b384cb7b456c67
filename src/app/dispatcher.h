#pragma once
// The program's command dispatcher: the 89 commands the front end calls by
// name, each with its arguments (read from the JSON payload in table order),
// its injected state, and whether it runs at once on the calling thread or
// as a task on the worker pool.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "framework/app.h"
#include "framework/channel.h"

namespace kelo::app {

enum class Runs { Sync, Task };

// One front-end argument as read: its value by type, or absent (optional).
using ArgValue = std::variant<std::monostate, std::string, uint32_t, bool, nlohmann::json, std::vector<uint8_t>>;

class Args {
public:
    explicit Args(std::vector<ArgValue> v) : v_(std::move(v)) {}
    const std::string& text(size_t i) const { return std::get<std::string>(v_.at(i)); }
    uint32_t u32(size_t i) const { return std::get<uint32_t>(v_.at(i)); }
    bool flag(size_t i) const { return std::get<bool>(v_.at(i)); }
    const nlohmann::json& json(size_t i) const { return std::get<nlohmann::json>(v_.at(i)); }
    const std::vector<uint8_t>& bytes(size_t i) const { return std::get<std::vector<uint8_t>>(v_.at(i)); }
    // Moves a byte array out (large uploads are not copied again).
    std::vector<uint8_t> take_bytes(size_t i) const { return std::move(std::get<std::vector<uint8_t>>(v_.at(i))); }
    bool present(size_t i) const { return !std::holds_alternative<std::monostate>(v_.at(i)); }
    std::optional<std::string> opt_text(size_t i) const { return present(i) ? std::optional(text(i)) : std::nullopt; }
    std::optional<bool> opt_flag(size_t i) const { return present(i) ? std::optional(flag(i)) : std::nullopt; }
    std::optional<nlohmann::json> opt_json(size_t i) const {
        return present(i) ? std::optional(json(i)) : std::nullopt;
    }

private:
    mutable std::vector<ArgValue> v_;
};

// What a handler gets besides its arguments: the application handle, the
// calling window and the managed state by type.
struct Ctx {
    fw::App& app;
    fw::Window* window;
    std::string_view command;
    // The managed object of type T; the error names the command and T.
    template <class T>
    Result<std::reference_wrapper<T>> state(std::string_view type_name) const {
        auto p = app.try_state<T>();
        if (!p) return fail(unregistered_state_text(type_name, command));
        return std::ref(*p);
    }
    static std::string unregistered_state_text(std::string_view type, std::string_view cmd);
};

using Handler = std::function<Result<nlohmann::ordered_json>(Ctx&, const Args&)>;

struct CommandSpec {
    std::string_view name;
    Runs runs;
    // The front-end arguments in reading order, blank-separated "key:type";
    // types: text, u32, bool, object, bytes, list, or a record's name
    // (capitalised: "ProviderConfig"), read by that record's reader; a
    // trailing '?' marks an optional argument.
    std::string_view params;
    Handler handler;  // null: not built yet
};

// The table of every command, in the order of its areas.
std::span<const CommandSpec> command_table();
// Exact, case-sensitive match of the whole name.
const CommandSpec* find_command(std::string_view name);

// Reads the front-end arguments of a command from the payload; the error is
// the text the front end receives.
// Byte arrays that arrived as binary values are moved out of `payload`.
Result<Args> read_args(const CommandSpec& spec, nlohmann::json& payload, bool raw_body);

// The invoke handler: false for an unknown name (the call is left
// unanswered); otherwise the call is answered now (sync) or by its task.
bool dispatch_command(fw::Call& call, fw::App& app);

std::string not_built_text(std::string_view command);
std::string argument_error_text(std::string_view cmd, std::string_view key, std::string_view reason);

// The reader of a record argument by its name, or null when the record has
// none yet (then any object or array of values passes to the handler).
using RecordCheck = Result<void> (*)(const nlohmann::json&);
RecordCheck record_check(std::string_view record);

}  // namespace kelo::app
