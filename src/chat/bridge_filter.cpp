#include "chat/bridge_filter.h"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "chat/mcp_forward.h"
#include "json/parse.h"

namespace kelo::chat {

namespace {

using Json = nlohmann::json;

// A key that an object of a message holds twice; `own_id` when it is the
// message's own "id".
struct Repeat {
    std::string key;
    bool own_id = false;
};

// Reads a JSON text for its object keys only and notes, for each message
// (the whole value, or each entry of a top-level array), the first key that
// one of its objects repeats. The keys come decoded, so "n\u0061me" and
// "name" are the same key.
class RepeatedKeys {
public:
    std::vector<std::optional<Repeat>> messages;

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(Json::number_integer_t) { return value(); }
    bool number_unsigned(Json::number_unsigned_t) { return value(); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return value(); }
    bool string(Json::string_t&) { return value(); }
    bool binary(Json::binary_t&) { return value(); }
    bool start_object(std::size_t) {
        value();
        open_.emplace_back();
        return true;
    }
    bool key(Json::string_t& k) {
        if (!open_.back().insert(k).second && !messages.back())
            messages.back() = Repeat{k, k == "id" && open_.size() == (batch_ ? 2u : 1u)};
        return true;
    }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        if (open_.empty())
            batch_ = true;
        else
            value();
        open_.emplace_back();
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // A value begins; at the top, or as an entry of the top-level array, it
    // is a message of its own.
    bool value() {
        if (open_.empty() || (batch_ && open_.size() == 1)) messages.emplace_back();
        return true;
    }

    std::vector<std::set<std::string>> open_;  // the keys of each open object (none for an array)
    bool batch_ = false;
};

std::vector<std::optional<Repeat>> repeated_keys(std::string_view text) {
    RepeatedKeys scan;
    try {
        Json::sax_parse(text, &scan);
    } catch (const Json::exception&) {
        // The text parsed before; a scan that cannot end finds no more.
    }
    return std::move(scan.messages);
}

BridgeStep reply(const Json& id, std::string_view text) {
    return {BridgeStep::Kind::Reply, jsonrpc_error_reply(id, text)};
}

std::string method_refusal(std::string_view method) {
    return fmt::format("O método {} não está liberado no Antigravity.", method);
}

bool is_allowed_request(std::string_view method) {
    return method == "initialize" || method == "ping" || method == "tools/list";
}

BridgeStep judge(Json message, const std::optional<Repeat>& repeat) {
    const bool object = message.is_object();
    const bool has_id = object && message.contains("id");
    const Json id = has_id ? message["id"] : Json(nullptr);
    if (repeat)
        return reply(repeat->own_id ? Json(nullptr) : id,
                     fmt::format("A mensagem repete a chave {} e não foi encaminhada.", repeat->key));
    auto m = object ? message.find("method") : message.end();
    if (!object || m == message.end() || !m->is_string()) return reply(nullptr, method_refusal(""));
    const std::string& method = m->get_ref<const std::string&>();
    if (method == "tools/call") {
        std::string name;
        if (auto p = message.find("params"); p != message.end() && p->is_object())
            if (auto n = p->find("name"); n != p->end() && n->is_string()) name = n->get<std::string>();
        if (name != kBridgeTool)
            return reply(id, fmt::format("A ferramenta {} não está liberada no Antigravity.", name));
    } else if (!is_allowed_request(method) && !(!has_id && method.starts_with("notifications/"))) {
        return reply(id, method_refusal(method));
    }
    return {BridgeStep::Kind::Forward, std::move(message)};
}

}  // namespace

BridgeLine filter_bridge_line(std::string_view line) {
    BridgeLine out;
    auto value = kelo::json::parse(line);
    if (!value) return out;  // blank, half-written or not one JSON value
    auto repeats = repeated_keys(line);
    auto repeat = [&](std::size_t i) { return i < repeats.size() ? repeats[i] : std::nullopt; };
    if (!value->is_array()) {
        out.steps.push_back(judge(std::move(*value), repeat(0)));
        return out;
    }
    auto& entries = value->get_ref<Json::array_t&>();
    if (entries.empty()) {
        out.steps.push_back(reply(nullptr, "O lote de mensagens está vazio."));
        return out;
    }
    out.batch = true;
    for (std::size_t i = 0; i < entries.size(); ++i) out.steps.push_back(judge(std::move(entries[i]), repeat(i)));
    return out;
}

}  // namespace kelo::chat
