/*
 * Takes the session's token and base URL into one McpEndpoint and renders it for two agents. The
 * Claude JSON holds the token itself and must be handled as a secret; the Codex override holds
 * only a variable's name, so that variable must be set in the environment Codex runs in.
 */
#include "chat/mcp_config.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/rest_client.h"
#include "chat/previews.h"
#include "json/lookup.h"
#include "net/url.h"
#include "text/redact.h"

namespace kelo::chat {

std::optional<McpEndpoint> mcp_endpoint_for_session(const api::RestClient& client) {
    auto token = client.token();
    if (!token || token->empty()) return std::nullopt;
    std::string base = client.base_url();
    // A base ending in "/api//" gives a URL ending in "/api/mcp".
    return McpEndpoint{fmt::format("{}/mcp", net::without_trailing_slashes(base)), std::move(*token)};
}

std::string claude_mcp_config_json(const McpEndpoint& endpoint) {
    nlohmann::json server = {
        {"headers",
         {{"Accept", "application/json, text/event-stream"},
          {"Authorization", fmt::format("Bearer {}", endpoint.token)}}},
        {"type", "http"},
        {"url", endpoint.url},
    };
    return kelo::json::dump_compact(nlohmann::json{{"mcpServers", {{"kelo-api", std::move(server)}}}});
}

std::string codex_mcp_override(const McpEndpoint& endpoint) {
    // Doubled braces are fmt's escape for literal ones. Dumping the URL as JSON supplies its
    // quotes and escapes.
    return fmt::format(
        "mcp_servers={{kelo-api={{url={},bearer_token_env_var=\"{}\",required=true,"
        "tools={{finance_dre={{approval_mode=\"approve\"}}}}}}}}",
        kelo::json::dump_compact(nlohmann::json(endpoint.url)), kCodexTokenVar);
}

std::string redact_secret(const McpEndpoint& endpoint, std::string_view text) {
    return text::redact_exact(text, endpoint.token);
}

}  // namespace kelo::chat
