#pragma once
// The bridge mode: started with "--agy-mcp-bridge" as its first argument,
// the executable serves an agent's MCP traffic over standard input and
// output, one JSON-RPC message a line, relaying it to the back end's MCP
// endpoint (KELO_AGY_MCP_URL, KELO_AGY_MCP_TOKEN). Only what
// filter_bridge_line lets through reaches the endpoint (one allowed tool);
// the rest the bridge answers itself. A closed output ends the run with
// kBridgeExitOk (SIGPIPE is ignored in this mode). No window, no
// application state.
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

namespace kelo::chat {

inline constexpr int kBridgeExitOk = 0;         // input ended, or the output closed
inline constexpr int kBridgeExitReadError = 1;  // reading standard input failed (or a line was not UTF-8)
inline constexpr int kBridgeExitNoSession = 2;  // the two variables are missing, empty or not UTF-8

// The longest line the bridge reads as a message (an agent's MCP messages are
// small); a longer one is ignored like a line that is not JSON.
inline constexpr std::size_t kBridgeMaxLine = std::size_t{16} << 20;

// None when the process is not in bridge mode; otherwise its exit code.
std::optional<int> run_agy_mcp_bridge(int argc, char** argv);

// The relay loop over `in` and `out` for that endpoint and token.
int run_bridge_loop(const std::string& url, const std::string& token, std::FILE* in, std::FILE* out);

}  // namespace kelo::chat
