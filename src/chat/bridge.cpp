#include "chat/bridge.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "chat/bridge_filter.h"
#include "chat/mcp_forward.h"
#include "chat/previews.h"
#include "json/lookup.h"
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

// One line without its "\n" (and a "\r" before it). A line longer than
// kBridgeMaxLine is read to its end but kept empty, so that it is ignored
// like any other line that is no JSON, and memory stays bounded.
Read read_line(std::FILE* in, std::string& line) {
    line.clear();
    bool too_long = false;
    bool any = false;
    for (;;) {
        int c = std::fgetc(in);
        if (c == EOF) {
            if (std::ferror(in)) return Read::Error;
            if (!any) return Read::End;
            break;
        }
        any = true;
        if (c == '\n') break;
        if (too_long) continue;
        if (line.size() == kBridgeMaxLine) {
            too_long = true;
            line.clear();
            line.shrink_to_fit();
            continue;
        }
        line += static_cast<char>(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return text::is_valid_utf8(line) ? Read::Line : Read::Error;
}

// The answers to one line: the bridge's own refusals and the endpoint's
// replies to the messages let through, in the line's order; a batch's as
// one array.
std::vector<Json> answer_line(BridgeContext& ctx, const std::string& line) {
    BridgeLine plan = filter_bridge_line(line);
    std::vector<Json> replies;
    for (auto& step : plan.steps) {
        if (step.kind == BridgeStep::Kind::Reply) {
            replies.push_back(std::move(step.message));
            continue;
        }
        auto got = forward_to_mcp(ctx, step.message);
        std::move(got.begin(), got.end(), std::back_inserter(replies));
    }
    if (plan.batch && !replies.empty()) return {Json(std::move(replies))};
    return replies;
}

}  // namespace

int run_bridge_loop(const std::string& url, const std::string& token, std::FILE* in, std::FILE* out) {
    BridgeContext ctx{url, token, std::nullopt, net::HttpClient{}, kBridgeRequestLimit};
    std::string line;
    for (;;) {
        Read r = read_line(in, line);
        if (r == Read::End) return kBridgeExitOk;
        if (r == Read::Error) return kBridgeExitReadError;
        auto replies = answer_line(ctx, line);
        for (const auto& reply : replies) {
            std::string text = kelo::json::dump_compact(reply);
            text += '\n';
            if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) return kBridgeExitOk;
        }
        if (!replies.empty() && std::fflush(out) != 0) return kBridgeExitOk;
    }
}

std::optional<int> run_agy_mcp_bridge(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--agy-mcp-bridge") != 0) return std::nullopt;
    // An agent that closes its end of a pipe makes the write fail (EPIPE),
    // which ends the loop with kBridgeExitOk, instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    auto url = session_var("KELO_AGY_MCP_URL");
    auto token = session_var("KELO_AGY_MCP_TOKEN");
    if (!url || !token) {
        std::fputs("Ponte do Kelo sem sessão: só funciona dentro do chat do app.\n", stderr);
        return kBridgeExitNoSession;
    }
    return run_bridge_loop(*url, *token, stdin, stdout);
}

}  // namespace kelo::chat
