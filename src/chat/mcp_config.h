#pragma once
// The back end's MCP endpoint for the command-line agents of one chat turn:
// derived from the signed-in session, handed to the agents as configuration
// texts, and kept out of every text shown to the user.
#include <optional>
#include <string>
#include <string_view>

#include "providers/config.h"

namespace kelo::api {
class RestClient;
}

namespace kelo::chat {

using providers::McpEndpoint;

// The name of the environment variable that carries the token to Codex.
inline constexpr std::string_view kCodexTokenVar = "KELO_CODEX_MCP_TOKEN";

// The base URL without its trailing '/' characters followed by "/mcp", with
// the session token; none when no token is set or it is empty (the base URL
// is then not read).
std::optional<McpEndpoint> mcp_endpoint_for_session(const api::RestClient& client);

// Compact JSON, keys in ascending order:
// {"mcpServers":{"kelo-api":{"headers":{"Accept":"application/json,
// text/event-stream","Authorization":"Bearer <token>"},"type":"http","url":"<url>"}}}
std::string claude_mcp_config_json(const McpEndpoint& endpoint);

// The Codex "-c" override naming the endpoint, the token's environment
// variable (never the token) and the one tool Codex may call unasked.
std::string codex_mcp_override(const McpEndpoint& endpoint);

// `text` with every occurrence of the endpoint's token replaced by
// "[credencial omitida]".
std::string redact_secret(const McpEndpoint& endpoint, std::string_view text);

}  // namespace kelo::chat
