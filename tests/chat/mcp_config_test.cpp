// The MCP endpoint from the session, the agents' configuration texts and the
// token's redaction.
#include <gtest/gtest.h>

#include "api/rest_client.h"
#include "chat/mcp_config.h"

namespace kelo::chat {
namespace {

TEST(McpEndpointForSession, FromBaseUrlAndToken) {
    struct Case {
        const char* base;
        std::optional<std::string> token;
        std::optional<std::string> url;  // none: no endpoint
    } cases[] = {
        {"https://api.example", "tok", "https://api.example/mcp"},
        {"https://api.example//", "tok", "https://api.example/mcp"},
        {"http://127.0.0.1:8080/v1/", "tok", "http://127.0.0.1:8080/v1/mcp"},
        {"https://api.example", std::nullopt, std::nullopt},
        {"https://api.example", "", std::nullopt},
    };
    for (const auto& c : cases) {
        api::RestClient client(c.base);
        client.set_token(c.token);
        auto ep = mcp_endpoint_for_session(client);
        ASSERT_EQ(ep.has_value(), c.url.has_value()) << c.base;
        if (!ep) continue;
        EXPECT_EQ(ep->url, *c.url);
        EXPECT_EQ(ep->token, *c.token);
    }
}

TEST(AgentConfigTexts, ClaudeEscapesTheTokenAndCodexNeverHoldsIt) {
    McpEndpoint ep{"https://api.example/mcp", R"(a"b\c)"};
    EXPECT_EQ(claude_mcp_config_json(ep),
              R"({"mcpServers":{"kelo-api":{"headers":{"Accept":"application/json, text/event-stream",)"
              R"("Authorization":"Bearer a\"b\\c"},"type":"http","url":"https://api.example/mcp"}}})");
    auto codex = codex_mcp_override(ep);
    EXPECT_EQ(codex,
              R"(mcp_servers={kelo-api={url="https://api.example/mcp",bearer_token_env_var="KELO_CODEX_MCP_TOKEN",)"
              R"(required=true,tools={finance_dre={approval_mode="approve"}}}})");
    EXPECT_EQ(codex.find("a\"b"), std::string::npos);
}

TEST(RedactSecret, ReplacesEveryOccurrence) {
    McpEndpoint ep{"u", "s3cr3t"};
    EXPECT_EQ(redact_secret(ep, "x s3cr3t y s3cr3ts3cr3t"),
              "x [credencial omitida] y [credencial omitida][credencial omitida]");
    EXPECT_EQ(redact_secret(ep, "nada aqui"), "nada aqui");
    EXPECT_EQ(redact_secret(McpEndpoint{"u", ""}, "abc"), "abc");
    EXPECT_EQ(redact_secret(McpEndpoint{"u", "aa"}, "aaa"), "[credencial omitida]a");
}

}  // namespace
}  // namespace kelo::chat
