/*
 * Checks an event's name and passes its payload to the sink currently attached. emit() turns the
 * JSON value into compact text and joins emit_text(), where the name is checked. With no sink the
 * event is dropped and the call still succeeds.
 */
#include "framework/app.h"

#include "json/lookup.h"

namespace kelo::fw {

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
                  c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

App::App(AppServices services) : services_(std::move(services)) {}
App::~App() = default;

Result<void> App::emit(std::string_view event, const nlohmann::json& payload) {
    return emit_text(event, kelo::json::dump_compact(payload));
}

Result<void> App::emit_text(std::string_view event, std::string payload_json) {
    if (!valid_event_name(event))
        return fail("nome de evento inválido: \"" + std::string(event) +
                    "\" (só letras, dígitos, '-', '/', ':' e '_')");
    // The sink is copied under the lock and called after its release: deliver() may then call
    // set_event_sink() without deadlock, and a sink replaced meanwhile stays alive until it
    // returns.
    std::shared_ptr<EventSink> sink;
    {
        std::lock_guard lk(sink_mu_);
        sink = sink_;
    }
    if (sink) sink->deliver(std::string(event), payload_json);
    return {};
}

void App::set_event_sink(std::shared_ptr<EventSink> sink) {
    std::lock_guard lk(sink_mu_);
    sink_ = std::move(sink);
}

}  // namespace kelo::fw
