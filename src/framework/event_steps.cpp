/*
 * Turns one event into the ordered scripts that carry it to the page. Small payloads, and large
 * ones with nothing to cut, become a single dispatch script. Otherwise the long top-level strings
 * are cut into piece scripts, and a closing script names the event, the remaining payload and the
 * piece count of each cut member.
 */
#include "framework/event_steps.h"

#include <nlohmann/json.hpp>

#include <exception>

#include "json/ascii_text.h"

namespace kelo::fw {
namespace {

using Ordered = nlohmann::ordered_json;

std::string event_name_json(std::string_view event) { return nlohmann::json(event).dump(); }

std::vector<EventStep> one_script(std::string_view event, const std::string& payload_json) {
    return {{EventStep::Kind::Script,
             "window.__kelo_dispatch && window.__kelo_dispatch(" + event_name_json(event) + "," + payload_json + ");"}};
}

// Cuts `text` into pieces of at most kEventPieceBytes, never inside a
// character (a continuation byte stays with the bytes before it).
void add_pieces(const std::string& text, std::uint64_t number, std::vector<EventStep>& steps) {
    const std::string head = "window.__kelo_piece && window.__kelo_piece(" + std::to_string(number) + ",";
    for (std::size_t at = 0; at < text.size();) {
        // A cut that would land on a continuation byte moves back to the start of that character;
        // the at + 1 bound guarantees progress. A 300000-byte text gives pieces of 131072, 131072
        // and 37856 bytes if no cut has to move.
        std::size_t end = std::min(text.size(), at + kEventPieceBytes);
        while (end < text.size() && end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        steps.push_back({EventStep::Kind::Piece,
                         head + json::ascii_json_text(nlohmann::json(text.substr(at, end - at)).dump()) + ");"});
        at = end;
    }
}

}  // namespace

std::vector<EventStep> event_steps(std::string_view event, std::string payload_json, std::uint64_t number) {
    if (payload_json.size() <= kEventInOneScriptBytes) return one_script(event, payload_json);
    // The payload's keys keep their order.
    Ordered payload = Ordered::parse(payload_json, nullptr, false);
    if (payload.is_discarded() || !payload.is_object()) return one_script(event, payload_json);
    std::vector<EventStep> steps;
    Ordered members = Ordered::array();
    for (auto& [key, value] : payload.items()) {
        // Only strings directly under the payload object are cut; a long string nested deeper
        // stays in the closing script.
        if (!value.is_string() || value.get_ref<const std::string&>().size() <= kEventPieceBytes) continue;
        const std::size_t before = steps.size();
        add_pieces(value.get_ref<const std::string&>(), number, steps);
        // Records the key with its piece count, such as ["text",3].
        members.push_back(Ordered::array({key, steps.size() - before}));
        value = "";
    }
    if (steps.empty()) return one_script(event, payload_json);
    // Swapping with an empty string frees the large buffer before the closing script is built;
    // clear() could keep its capacity.
    std::string().swap(payload_json);
    try {
        steps.push_back({EventStep::Kind::Script, "window.__kelo_dispatch_joined && window.__kelo_dispatch_joined(" +
                                                      std::to_string(number) + "," + event_name_json(event) + "," +
                                                      payload.dump() + "," + members.dump() + ");"});
    } catch (const std::exception&) {
        return {};  // cannot happen: the text was read as JSON
    }
    return steps;
}

}  // namespace kelo::fw
