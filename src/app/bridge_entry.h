#pragma once
// The headless MCP bridge mode, selected by the first argument
// "--agy-mcp-bridge". Answers whether it handled the run and its exit code.
#include <utility>

namespace kelo::app {

std::pair<bool, int> run_agy_mcp_bridge(int argc, char** argv);

}  // namespace kelo::app
