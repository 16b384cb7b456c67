#include "framework/page_message.h"

#include <fmt/format.h>

#include <memory>

#include "core/worker_pool.h"
#include "json/ascii_text.h"
#include "json/compact_parse.h"
#include "json/lookup.h"
#include "platform/memory_release.h"

namespace kelo::fw {
namespace {

using json = nlohmann::json;
using kelo::json::read_compact;

constexpr const char* kUnreadable = "mensagem inválida no canal de comandos";

std::string error_answer(const std::string& text) {
    return kelo::json::dump_compact(json{{"ok", false}, {"error", text}});
}

// The value's text is wrapped where it lies: a large answer is not copied
// again (its text's spare capacity usually takes the few bytes added).
std::string ok_value(std::string value_json) {
    value_json.insert(0, "{\"ok\":true,\"value\":");
    value_json += '}';
    return value_json;
}

// In ASCII, which the web view holds in one byte a character rather than
// two, and carries to the page the faster (see json/ascii_text.h).
std::string answer_of(Result<std::string> r) {
    return kelo::json::ascii_json_text(r ? ok_value(std::move(*r)) : error_answer(r.error()));
}

// The answer itself, or when it is long, held for the page to pull and the
// handle to it. When it cannot be held, it goes whole.
std::string deliverable(ByteTransfers& transfers, std::string answer) {
    if (answer.size() <= kWholeAnswerBytes) return answer;
    const std::size_t size = answer.size();
    auto id = transfers.hold_text(answer);
    if (!id) return answer;
    return kelo::json::dump_compact(json{{"ok", true}, {"text", {{"id", *id}, {"size", size}}}});
}

// A non-negative integer field, or nothing.
std::optional<std::uint64_t> count_of(const json& msg, const char* key) {
    auto it = msg.find(key);
    if (it == msg.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

const std::string* text_of(const json& msg, const char* key) {
    auto it = msg.find(key);
    return it != msg.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

void piece_in(ByteTransfers& transfers, const json& msg, const std::function<void(std::string)>& send) {
    auto offset = count_of(msg, "offset");
    auto total = count_of(msg, "total");
    const std::string* data = text_of(msg, "data");
    if (!offset || !total || !data) return send(error_answer(kUnreadable));
    auto r = transfers.receive(msg["put"].get<std::string>(), *offset, *total, *data);
    send(r ? ok_value("null") : error_answer(r.error()));
}

void piece_out(ByteTransfers& transfers, const json& msg, const std::function<void(std::string)>& send) {
    auto offset = count_of(msg, "offset");
    if (!offset) return send(error_answer(kUnreadable));
    auto r = transfers.piece(msg["pull"].get<std::string>(), *offset);
    send(r ? ok_value(json(*r).dump()) : error_answer(r.error()));
}

// Replaces each argument named in "bytes" by the bytes of its upload.
Result<void> attach_uploads(ByteTransfers& transfers, const json& msg, json& args) {
    auto it = msg.find("bytes");
    if (it == msg.end()) return {};
    if (!it->is_object() || !args.is_object()) return fail(kUnreadable);
    for (auto& [key, id] : it->items()) {
        if (!id.is_string()) return fail(kUnreadable);
        auto bytes = transfers.take(id.get<std::string>());
        if (!bytes) return fail(bytes.error());
        args[key] = json::binary(std::move(*bytes));
    }
    return {};
}

}  // namespace

std::string message_too_large_text(std::size_t size) {
    return fmt::format(
        "A mensagem da página tem {:.1f} MiB; o limite de uma mensagem é {} MiB. Envie arquivos como "
        "Uint8Array ou ArrayBuffer.",
        static_cast<double>(size) / (1 << 20), kMaxPageMessageBytes >> 20);
}

namespace {

using Read = std::shared_ptr<std::expected<json, kelo::json::CompactReadFailure>>;

// The answer to a message (or arguments' upload) that could not be read.
// When the read stopped inside a text of an argument, the answer names the
// argument and, when known, the command: the page can then tell which of
// its texts holds half a character. `where` runs from the argument's key
// down; `command` is null when it is not known.
std::string unreadable_answer(const kelo::json::CompactReadFailure& f, std::size_t skip, const std::string* command) {
    if (!f.in_text || f.where.size() <= skip) return error_answer(kUnreadable);
    const std::string& key = f.where[skip];
    std::string inner;
    for (std::size_t i = skip + 1; i < f.where.size(); ++i) inner += (inner.empty() ? "" : "/") + f.where[i];
    std::string text = fmt::format("{}: argumento `{}`", kUnreadable, key);
    if (command) text += fmt::format(" do comando `{}`", *command);
    text += " com um texto que não é Unicode válido (meio caractere ou byte fora do UTF-8)";
    if (!inner.empty()) text += fmt::format(", em {}", inner);
    return error_answer(text);
}

// The answer to a message that could not be read: its arguments are under
// "args", and its command, when the page wrote it first, was read.
std::string unreadable_message(const kelo::json::CompactReadFailure& f) {
    if (f.where.empty() || f.where.front() != "args") return error_answer(kUnreadable);
    const std::string* command = f.partial.is_object() ? text_of(f.partial, "cmd") : nullptr;
    return unreadable_answer(f, 1, command);
}

// Reads `text` as JSON and hands the value to `then`: at once, or, when the
// text is large and `to_main` is given, from a worker and back through
// `to_main`.
void read_json(std::string text, const ToMain& to_main, std::function<void(const Read&)> then) {
    if (!to_main || text.size() <= kReadInPlaceBytes)
        return then(std::make_shared<Read::element_type>(read_compact(text)));
    auto work = [text = std::move(text), to_main, then]() mutable {
        Read parsed = std::make_shared<Read::element_type>(read_compact(text));
        const std::size_t size = text.size();
        std::string().swap(text);
        platform::release_free_memory_after(size);
        to_main([then, parsed]() { then(parsed); });
    };
    try {
        WorkerPool::shared().spawn(std::move(work));
    } catch (const std::exception&) {
        then(std::make_shared<Read::element_type>(std::unexpected(
            kelo::json::CompactReadFailure{"não foi possível ler a mensagem da página agora; tente de novo"})));
    }
}

// Starts the call of `msg`, a command named `name`, with its arguments,
// read from a text of `size` bytes. Once a command has answered, what it
// made of large arguments is freed, and the memory goes back.
void start_call(Channel& channel, const std::shared_ptr<ByteTransfers>& transfers, const json& msg,
                const std::string& name, json args, std::size_t size, Call call,
                const std::function<void(std::string)>& send) {
    call.name = name;
    call.args = std::move(args);
    if (auto r = attach_uploads(*transfers, msg, call.args); !r) return send(error_answer(r.error()));
    call.reply = [send, transfers, size](Result<std::string> r) {
        send(deliverable(*transfers, answer_of(std::move(r))));
        platform::release_free_memory_after(size);
    };
    call.reply_bytes = [send, transfers](std::vector<std::uint8_t> bytes) {
        std::size_t size = bytes.size();
        auto id = transfers->hold(std::move(bytes));
        if (!id) return send(error_answer(id.error()));
        send(json{{"ok", true}, {"bytes", {{"id", *id}, {"size", size}}}}.dump());
    };
    channel.handle(std::move(call));
}

// Handles a message read as JSON. A call whose arguments came ahead as an
// upload ("argsUpload": its id; the page sends large arguments so, in
// pieces) reads them from its bytes: each piece is a message of its own,
// so the arguments are bounded by what one upload may carry, not by the
// limit of one message.
void handle_read(Channel& channel, const std::shared_ptr<ByteTransfers>& transfers, const Read& parsed,
                 std::size_t size, Call call, const std::function<void(std::string)>& send, const ToMain& to_main) {
    if (!*parsed) return send(unreadable_message(parsed->error()));
    if (!(*parsed)->is_object()) return send(error_answer(kUnreadable));
    json& msg = **parsed;
    if (text_of(msg, "put")) return piece_in(*transfers, msg, send);
    if (text_of(msg, "pull")) return piece_out(*transfers, msg, send);
    const std::string* name = text_of(msg, "cmd");
    if (!name) return send(error_answer(kUnreadable));
    if (const std::string* from = text_of(msg, "argsUpload")) {
        auto bytes = transfers->take(*from);
        if (!bytes) return send(error_answer(bytes.error()));
        std::string text(bytes->begin(), bytes->end());
        std::vector<std::uint8_t>().swap(*bytes);
        msg.erase("argsUpload");
        const std::size_t args_size = text.size();
        return read_json(std::move(text), to_main,
                         [&channel, transfers, msg, name = *name, args_size, call, send](const Read& args) mutable {
                             if (!*args) return send(unreadable_answer(args->error(), 0, &name));
                             if (!(*args)->is_object()) return send(error_answer(kUnreadable));
                             start_call(channel, transfers, msg, name, std::move(**args), args_size, std::move(call),
                                        send);
                         });
    }
    auto args = msg.find("args");
    start_call(channel, transfers, msg, *name, args != msg.end() ? std::move(*args) : json::object(), size,
               std::move(call), send);
}

}  // namespace

void handle_page_message(Channel& channel, const std::shared_ptr<ByteTransfers>& transfers, std::string text, Call call,
                         std::function<void(std::string)> send, ToMain to_main) {
    if (text.size() > kMaxPageMessageBytes) return send(error_answer(message_too_large_text(text.size())));
    const std::size_t size = text.size();
    read_json(std::move(text), to_main,
              [&channel, transfers, size, call = std::move(call), send, to_main](const Read& parsed) mutable {
                  handle_read(channel, transfers, parsed, size, std::move(call), send, to_main);
              });
}

}  // namespace kelo::fw
