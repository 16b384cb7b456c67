/*
 * Turns the chat module's optional exit code into a handled flag and code.
 */
#include "app/bridge_entry.h"

#include "chat/bridge.h"

namespace kelo::app {

std::pair<bool, int> run_agy_mcp_bridge(int argc, char** argv) {
    auto code = chat::run_agy_mcp_bridge(argc, argv);
    if (!code) return {false, 0};
    return {true, *code};
}

}  // namespace kelo::app
