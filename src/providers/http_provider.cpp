#include "providers/http_provider.h"

namespace kelo::providers {

Result<ChatResult> HttpProvider::chat(std::span<const LlmMessage> messages, const std::optional<std::string>& system,
                                      std::optional<std::span<const ToolDef>> tools, const StreamCallback* on_event,
                                      const std::optional<std::string>&, const CancelPtr& cancel) const {
    auto call = build_call(messages, system, tools, on_event != nullptr);
    call.request.method = "POST";
    apply_limits(call.request, limits_, cancel);
    if (!on_event) {
        auto body = vendor_send(client_, std::move(call.request), call.texts, nullptr);
        if (!body) return fail(body.error());
        return read_whole(*body);
    }
    auto state = stream_state(on_event);
    if (call.framing == Framing::Lines) return stream_lines(client_, std::move(call.request), call.texts, *state);
    return stream_events(client_, std::move(call.request), call.texts, *state);
}

}  // namespace kelo::providers
