#include "chat/bridge.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "chat/mcp_forward.h"
#include "chat/previews.h"
#include "json/parse.h"
#include "text/utf8.h"

namespace kelo::chat {

namespace {

using Json = nlohmann::json;

std::optional<std::string> session_var(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v || !text::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

enum class Read { Line, End, Error };

// One line without its "\n" (and a "\r" before it).
Read read_line(std::FILE* in, std::string& line) {
    line.clear();
    for (;;) {
        int c = std::fgetc(in);
        if (c == EOF) {
            if (std::ferror(in)) return Read::Error;
            if (line.empty()) return Read::End;
            break;
        }
        if (c == '\n') break;
        line += static_cast<char>(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return text::is_valid_utf8(line) ? Read::Line : Read::Error;
}

// A refused tools/call: the reply, or none when the tool is allowed.
std::optional<Json> refusal(const Json& msg) {
    if (!msg.is_object() || msg.value("method", Json()) != "tools/call") return std::nullopt;
    std::string name;
    if (auto p = msg.find("params"); p != msg.end() && p->is_object())
        if (auto n = p->find("name"); n != p->end() && n->is_string()) name = n->get<std::string>();
    if (name == kBridgeTool) return std::nullopt;
    Json id = msg.contains("id") ? msg["id"] : Json(nullptr);
    return jsonrpc_error_reply(id, fmt::format("A ferramenta {} não está liberada no Antigravity.", name));
}

}  // namespace

int run_bridge_loop(const std::string& url, const std::string& token, std::FILE* in, std::FILE* out) {
    BridgeContext ctx{url, token, std::nullopt, net::HttpClient{}, kBridgeRequestLimit};
    std::string line;
    for (;;) {
        Read r = read_line(in, line);
        if (r == Read::End) return kBridgeExitOk;
        if (r == Read::Error) return kBridgeExitReadError;
        auto msg = kelo::json::parse(line);
        if (!msg) continue;  // blank, half-written or not one JSON value
        std::vector<Json> replies;
        if (auto refused = refusal(*msg))
            replies.push_back(std::move(*refused));
        else
            replies = forward_to_mcp(ctx, *msg);
        for (const auto& reply : replies) {
            std::string text = compact_json(reply);
            text += '\n';
            if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) return kBridgeExitOk;
        }
        if (!replies.empty() && std::fflush(out) != 0) return kBridgeExitOk;
    }
}

std::optional<int> run_agy_mcp_bridge(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--agy-mcp-bridge") != 0) return std::nullopt;
    auto url = session_var("KELO_AGY_MCP_URL");
    auto token = session_var("KELO_AGY_MCP_TOKEN");
    if (!url || !token) {
        std::fputs("Ponte do Kelo sem sessão: só funciona dentro do chat do app.\n", stderr);
        return kBridgeExitNoSession;
    }
    return run_bridge_loop(*url, *token, stdin, stdout);
}

}  // namespace kelo::chat
