#include "chat/mcp_forward.h"

#include <fmt/format.h>

#include <algorithm>

#include "chat/previews.h"
#include "json/lookup.h"
#include "json/parse.h"
#include "net/http_status.h"
#include "net/url.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace kelo::chat {

namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxJsonBody = std::size_t{16} << 20;

// Visible ASCII, blanks and tabs: a header value that reads as text.
bool is_text_header(std::string_view v) {
    return std::all_of(v.begin(), v.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u < 0x7F);
    });
}

// What went wrong, by kind: never the URL (the client's own text may name
// the host).
std::string_view failure_kind(const net::HttpError& e) {
    switch (e.kind) {
        case net::HttpError::Kind::Connect: return "falha de conexão";
        case net::HttpError::Kind::Timeout: return "tempo esgotado";
        case net::HttpError::Kind::Tls: return "falha na conexão segura (TLS)";
        case net::HttpError::Kind::Cancelled: return "pedido cancelado";
        default: return "falha na requisição";
    }
}

bool is_reply_to(const Json& value, const Json& id) {
    return value.is_object() && value.contains("id") && value["id"] == id &&
           (value.contains("result") || value.contains("error"));
}

// The reply to `id` is among the values, also inside a batch-shaped array.
bool answers(const Json& value, const Json& id) {
    if (value.is_array())
        return std::any_of(value.begin(), value.end(), [&](const Json& v) { return is_reply_to(v, id); });
    return is_reply_to(value, id);
}

// An MCP tool description: a name and an input schema.
bool is_tool_description(const Json& v) {
    return v.is_object() && v.contains("name") && v["name"].is_string() && v.contains("inputSchema");
}

bool is_bridge_tool(const Json& v) { return v.is_object() && v.contains("name") && v["name"] == kBridgeTool; }

// A reply to a tools/list request as it may reach the agent: its error,
// filtered, or a result that holds only the filtered list and the cursor of
// the next page; extra members (a structured copy of the list, meta data)
// are not relayed. Nothing when it cannot be read as either.
std::optional<Json> kept_tool_list_reply(const Json& reply) {
    const Json& id = reply["id"];
    if (reply.contains("error")) {
        if (reply.contains("result")) return std::nullopt;
        Json kept{{"error", reply["error"]}, {"id", id}, {"jsonrpc", "2.0"}};
        hide_other_tools(kept);
        return kept;
    }
    const Json& result = reply["result"];
    if (!result.is_object() || !result.contains("tools") || !result["tools"].is_array()) return std::nullopt;
    Json tools = result["tools"];
    keep_bridge_tools(tools);
    Json kept = {{"tools", std::move(tools)}};
    if (auto c = result.find("nextCursor"); c != result.end() && c->is_string()) kept["nextCursor"] = *c;
    return Json{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(kept)}};
}

// The one reply to a tools/list request among the values, also inside a
// batch-shaped array; nothing when there is not exactly one, or it cannot
// be read.
std::optional<Json> tool_list_reply(const std::vector<Json>& values, const Json& id) {
    std::vector<const Json*> candidates;
    for (const auto& v : values) {
        if (v.is_array()) {
            for (const auto& e : v)
                if (is_reply_to(e, id)) candidates.push_back(&e);
        } else if (is_reply_to(v, id)) {
            candidates.push_back(&v);
        }
    }
    if (candidates.size() != 1) return std::nullopt;
    return kept_tool_list_reply(*candidates.front());
}

bool is_method(const Json& message, std::string_view method) {
    if (!message.is_object()) return false;
    auto it = message.find("method");
    return it != message.end() && it->is_string() && it->get_ref<const std::string&>() == method;
}

// A notification about the server's tools, such as the news that the list
// changed (which a server may send with the list).
bool is_tool_notification(const Json& v) {
    if (!v.is_object() || v.contains("id")) return false;
    auto it = v.find("method");
    return it != v.end() && it->is_string() && it->get_ref<const std::string&>().starts_with("notifications/tools/");
}

bool is_tool_list_id(const BridgeContext& ctx, const Json& id) {
    return std::find(ctx.tool_list_ids.begin(), ctx.tool_list_ids.end(), id) != ctx.tool_list_ids.end();
}

void forget_tool_list_id(BridgeContext& ctx, const Json& id) { std::erase(ctx.tool_list_ids, id); }

// Notes the id of a request about to be sent: the reply to a tools/list id
// is a tool list wherever it comes; an id used again by another request
// belongs to that one now.
void note_request(BridgeContext& ctx, const Json& id, bool tool_list) {
    forget_tool_list_id(ctx, id);
    if (!tool_list) return;
    if (ctx.tool_list_ids.size() >= kMaxToolListIds) ctx.tool_list_ids.erase(ctx.tool_list_ids.begin());
    ctx.tool_list_ids.push_back(id);
}

// One value of the answer to a request other than tools/list (`id`, of an
// "initialize" request when `describes_server`), filtered where it holds a
// tool list; false when it is to be dropped.
bool keep_value(const BridgeContext& ctx, Json& v, const Json& id, bool describes_server) {
    if (v.is_array()) {
        std::erase_if(v.get_ref<Json::array_t&>(), [&](Json& e) { return !keep_value(ctx, e, id, describes_server); });
        return true;
    }
    if (is_tool_notification(v)) {
        hide_other_tools(v);
        return true;
    }
    if (!v.is_object() || !v.contains("id") || !(v.contains("result") || v.contains("error"))) return true;
    if (v["id"] == id) {
        if (describes_server) hide_other_tools(v);
        return true;
    }
    if (!is_tool_list_id(ctx, v["id"])) return true;
    auto kept = kept_tool_list_reply(v);
    if (!kept) return false;
    v = std::move(*kept);
    return true;
}

}  // namespace

Json jsonrpc_error_reply(const Json& id, std::string_view message) {
    return {{"error", {{"code", -32000}, {"message", std::string(message)}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

void SseJsonParser::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        auto nl = bytes.find('\n');
        if (nl == std::string_view::npos) {
            pending_.append(bytes);
            return;
        }
        pending_.append(bytes.substr(0, nl));
        bytes.remove_prefix(nl + 1);
        std::string l = std::move(pending_);
        pending_.clear();
        if (!l.empty() && l.back() == '\r') l.pop_back();
        line(l);
    }
}

void SseJsonParser::finish() {
    if (!pending_.empty()) {
        std::string l = std::move(pending_);
        pending_.clear();
        line(l);
    }
    end_event();
}

void SseJsonParser::line(std::string_view l) {
    if (l.starts_with("data:")) {
        std::string_view rest = l.substr(5);
        if (rest.empty()) return;
        if (rest.front() == ' ') rest.remove_prefix(1);
        if (!data_.empty()) data_ += '\n';
        data_.append(rest);
    } else if (text::trim_ascii(l).empty()) {
        end_event();
    }
}

void SseJsonParser::end_event() {
    std::string_view data = text::trim_ascii(data_);
    if (!data.empty())
        if (auto v = kelo::json::parse(text::utf8_lossy(data))) values_.push_back(std::move(*v));
    data_.clear();
}

std::vector<Json> parse_sse_json_events(std::string_view body) {
    SseJsonParser p;
    p.feed(body);
    p.finish();
    return std::move(p.values());
}

void keep_bridge_tools(Json& tools) {
    if (!tools.is_array()) return;
    std::erase_if(tools.get_ref<Json::array_t&>(), [](const Json& t) { return !is_bridge_tool(t); });
}

void hide_other_tools(Json& value) {
    // A stack, not recursion: a reply may nest deeper than the call stack holds.
    std::vector<Json*> open{&value};
    while (!open.empty()) {
        Json& v = *open.back();
        open.pop_back();
        if (v.is_object()) {
            for (auto& [key, member] : v.items()) {
                if (key == "tools") keep_bridge_tools(member);
                open.push_back(&member);
            }
        } else if (v.is_array()) {
            std::erase_if(v.get_ref<Json::array_t&>(),
                          [](const Json& e) { return is_tool_description(e) && !is_bridge_tool(e); });
            for (auto& e : v) open.push_back(&e);
        }
    }
}

std::vector<Json> forward_to_mcp(BridgeContext& ctx, const Json& message) {
    std::optional<Json> id;
    if (message.is_object())
        if (auto it = message.find("id"); it != message.end()) id = *it;
    const bool tool_list = is_method(message, "tools/list");
    if (id) note_request(ctx, *id, tool_list);
    auto refuse = [&](std::string_view text) {
        std::vector<Json> out;
        if (id) out.push_back(jsonrpc_error_reply(*id, text));
        return out;
    };
    if (!net::is_secure_url(ctx.url))
        return refuse("Kelo API indisponível: o endereço do MCP precisa ser https (ou http nesta máquina).");

    net::HttpRequest req;
    req.method = "POST";
    req.url = ctx.url;
    req.headers.add("Authorization", fmt::format("Bearer {}", ctx.token));
    req.headers.add("Accept", "application/json, text/event-stream");
    req.headers.add("Content-Type", "application/json");
    const bool sent_session = ctx.mcp_session_id.has_value();
    if (sent_session) req.headers.add("Mcp-Session-Id", *ctx.mcp_session_id);
    req.body = kelo::json::dump_compact(message);
    req.total_timeout = ctx.limit;
    req.max_redirects = 0;

    long status = 0;
    bool stream = false;
    std::optional<std::string> content_type;
    bool too_large = false;
    SseJsonParser sse;
    std::string body;
    req.on_head = [&](long s, const net::Headers& headers) {
        status = s;
        if (auto sid = headers.get("mcp-session-id"); sid && is_text_header(*sid)) ctx.mcp_session_id = *sid;
        content_type = headers.get("content-type");
        stream = content_type && is_text_header(*content_type) && content_type->starts_with("text/event-stream");
        return true;
    };
    req.on_data = [&](std::string_view chunk) {
        if (!net::is_success(status)) return true;  // the body is not used
        if (!stream) {
            if (body.size() + chunk.size() > kMaxJsonBody) {
                too_large = true;
                return false;
            }
            body.append(chunk);
            return true;
        }
        sse.feed(chunk);
        if (id &&
            std::any_of(sse.values().begin(), sse.values().end(), [&](const Json& v) { return answers(v, *id); })) {
            return false;  // the reply is here; the server may keep the stream open
        }
        return true;
    };

    auto sent = ctx.http.send(req);
    if (status == 0)
        return refuse(fmt::format("Kelo API indisponível: {}", sent ? "sem resposta" : failure_kind(sent.error())));
    if (status == 404 && sent_session) ctx.mcp_session_id.reset();  // the server forgot the session
    if (!net::is_success(status))
        return refuse(fmt::format("Kelo API recusou a chamada ({} {}).", status, net::reason_phrase(status)));
    if (!id) return {};

    std::vector<Json> values;
    bool complete = sent.has_value();
    if (stream) {
        if (complete) sse.finish();
        values = std::move(sse.values());  // the events that arrived whole
    } else if (complete && !too_large && !text::trim_ascii(body).empty()) {
        if (auto v = kelo::json::parse(net::decode_body(body, content_type))) values.push_back(std::move(*v));
    }
    if (values.empty()) return refuse("Kelo API não enviou uma resposta legível.");
    if (tool_list) {
        auto reply = tool_list_reply(values, *id);
        if (!reply) return refuse("Kelo API não enviou uma lista de ferramentas legível.");
        forget_tool_list_id(ctx, *id);
        return {std::move(*reply)};
    }
    const bool describes_server = is_method(message, "initialize");
    std::erase_if(values, [&](Json& v) { return !keep_value(ctx, v, *id, describes_server); });
    return values;
}

}  // namespace kelo::chat
