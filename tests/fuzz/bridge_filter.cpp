// Fuzz target of the bridge's line filter: any bytes are one line of the
// agent's input. Nothing may crash, and the one-tool rule holds:
//   - a forwarded message is an object whose "method" is initialize, ping,
//     tools/list, tools/call of kBridgeTool, or a notification without "id";
//   - every other step is the bridge's own JSON-RPC error (-32000) with an
//     "id";
//   - a line that is not a batch gives at most one step, a batch one step per
//     entry (one refusal when empty).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "chat/bridge_filter.h"
#include "chat/mcp_forward.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

bool allowed(const nlohmann::json& m) {
    if (!m.is_object() || !m.contains("method") || !m["method"].is_string()) return false;
    const std::string method = m["method"];
    if (method == "initialize" || method == "ping" || method == "tools/list") return true;
    if (method == "tools/call") {
        const auto params = m.find("params");
        return params != m.end() && params->is_object() && params->contains("name") && (*params)["name"].is_string() &&
               (*params)["name"] == kelo::chat::kBridgeTool;
    }
    return method.starts_with("notifications/") && !m.contains("id");
}

bool refusal(const nlohmann::json& m) {
    if (!m.is_object() || !m.contains("id") || !m.contains("error")) return false;
    const auto& e = m["error"];
    return e.is_object() && e.contains("code") && e["code"] == -32000 && e.contains("message") &&
           e["message"].is_string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kelo::chat::BridgeStep;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto judged = kelo::chat::filter_bridge_line(line);
    for (const auto& step : judged.steps)
        require(step.kind == BridgeStep::Kind::Forward ? allowed(step.message) : refusal(step.message));
    const auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (!judged.batch) {
        require(judged.steps.size() <= 1);
    } else {
        require(parsed.is_array() && judged.steps.size() == std::max<std::size_t>(parsed.size(), 1));
    }
    return 0;
}
