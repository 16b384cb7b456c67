#pragma once
// One command of the page, declared once beside its handler:
//
//   struct MailListFoldersArgs {
//       std::string account_id;
//   };
//   constexpr auto json_record(kelo::json::Tag<MailListFoldersArgs>) {
//       return kelo::json::record<MailListFoldersArgs>("MailListFoldersArgs",
//           kelo::json::field("accountId", &MailListFoldersArgs::account_id));
//   }
//   Result<std::vector<model::MailFolder>> mail_list_folders(Context& c, const MailListFoldersArgs& a);
//
//   ... command("mail_list_folders", Runs::Task, &mail_list_folders),
//
// The argument record's keys are the page's keys, read in field order
// (commands/arguments.h); the answer, a typed value, is written by the same
// records mechanism (json/json.h), which also gives the page its type
// (commands/page_types.h). An answer of `Result<void>` or `Nothing` is null,
// `Bytes` goes to the page as bytes; an `nlohmann::ordered_json` (an answer
// of the back end passed on unread) goes as it is.
// A command without arguments takes `NoArgs`.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/arguments.h"
#include "commands/page_types.h"
#include "commands/state_names.h"
#include "core/result.h"
#include "framework/app.h"
#include "json/json.h"
#include "json/lookup.h"

namespace kelo::fw {
class Window;
}

namespace kelo::commands {

// Where a command runs: at once on the thread of the window's event loop,
// or as a task on the worker pool.
enum class Runs { Sync, Task };

struct NoArgs {};
struct Nothing {};
// Bytes for the page, which receives them as such.
struct Bytes {
    std::vector<std::uint8_t> data;
};

std::string unregistered_state_text(std::string_view type, std::string_view command);

// What a handler gets besides its arguments: the application handle, the
// calling window (none for calls from outside a window) and the managed
// state by type.
struct Context {
    fw::App& app;
    fw::Window* window = nullptr;
    std::string_view command;

    // Calls f with a reference to each managed object S..., or fails naming
    // the first one that is not registered.
    template <class... S, class F>
    auto with(F&& f) -> decltype(f(std::declval<S&>()...)) {
        std::tuple<std::shared_ptr<S>...> ptrs{app.template try_state<S>()...};
        std::string missing;
        ((missing.empty() && !std::get<std::shared_ptr<S>>(ptrs) ? (void)(missing = std::string(state_name<S>()))
                                                                 : (void)0),
         ...);
        if (!missing.empty()) return fail(unregistered_state_text(missing, command));
        return std::apply([&](auto&... p) { return f(*p...); }, ptrs);
    }
};

// The encoded answer: JSON text (in ASCII, as the page's channel carries
// answers, written so at once: a large answer is not copied again to be
// made ASCII), or bytes.
struct Reply {
    std::string text;
    std::optional<std::vector<std::uint8_t>> bytes;
};

template <class T>
Reply encode_answer(T answer) {
    if constexpr (std::is_same_v<T, Nothing>) {
        return {"null", std::nullopt};
    } else if constexpr (std::is_same_v<T, Bytes>) {
        return {{}, std::move(answer.data)};
    } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
        return {kelo::json::dump_ascii(answer), std::nullopt};
    } else {
        nlohmann::ordered_json value = kelo::json::to_ordered(answer);
        // The answer's texts are in `value` now: a long message is not held
        // a third time while its text is written.
        { [[maybe_unused]] T spent = std::move(answer); }
        return {kelo::json::dump_ascii(value), std::nullopt};
    }
}

using AnyHandler = void (*)();
using Runner = Result<Reply> (*)(AnyHandler, Context&, nlohmann::json& payload, bool raw_body);
// The page's types of the arguments and the answer (commands/page_types.h).
using Describer = void (*)(PageTypes&, std::string& arguments, std::string& answer);

struct Command {
    std::string_view name;
    Runs runs;
    AnyHandler handler;
    Runner run;  // reads the arguments, calls the handler, encodes the answer
    Describer describe;
};

template <class A, class Args>
void describe_handler(PageTypes& types, std::string& arguments, std::string& answer) {
    arguments = page_arguments<Args>(types);
    answer = page_type<A>(types, Direction::Answer);
}

template <class A, class Args>
Result<Reply> run_handler(AnyHandler h, Context& c, nlohmann::json& payload, bool raw_body) {
    auto args = read_arguments<Args>(c.command, payload, raw_body);
    if (!args) return fail(std::move(args.error()));
    // Read: a large payload (a conversation of many megabytes) is not held
    // beside its arguments while the handler runs.
    nlohmann::json().swap(payload);
    auto f = reinterpret_cast<Result<A> (*)(Context&, const Args&)>(h);
    auto answer = f(c, *args);
    if (!answer) return fail(std::move(answer.error()));
    if constexpr (std::is_void_v<A>) {
        return encode_answer(Nothing{});
    } else {
        return encode_answer(std::move(*answer));
    }
}

// The registration of one command: its name, where it runs, its handler.
template <class A, class Args>
Command command(std::string_view name, Runs runs, Result<A> (*handler)(Context&, const Args&)) {
    return {name, runs, reinterpret_cast<AnyHandler>(handler), &run_handler<A, Args>, &describe_handler<A, Args>};
}

}  // namespace kelo::commands
