#include "app/bridge_entry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <glib.h>

namespace kelo::app {

static bool session_var_ok(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && g_utf8_validate(v, -1, nullptr);
}

std::pair<bool, int> run_agy_mcp_bridge(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--agy-mcp-bridge") != 0) return {false, 0};
    if (!session_var_ok("KELO_AGY_MCP_URL") || !session_var_ok("KELO_AGY_MCP_TOKEN")) {
        std::fputs("Ponte do Kelo sem sessão: só funciona dentro do chat do app.\n", stderr);
        return {true, 2};
    }
    // The relay itself arrives with the chat subsystem.
    std::fputs("Ponte do Kelo indisponível nesta versão do Kelo Client.\n", stderr);
    return {true, 1};
}

}  // namespace kelo::app
