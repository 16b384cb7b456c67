#pragma once
// How an event reaches the page, as the steps the window takes in order.
//
// An event is one script that calls the injected dispatcher with the
// payload written in it. A payload of many megabytes (the final text of a
// long answer) would make the page read one script of that size, which
// holds the page for seconds: its long text members go ahead instead, in
// pieces of at most kEventPieceBytes, each a small script of its own that
// hands the page one string (written in ASCII, which the web view carries
// and reads the faster), and the event's script then carries the
// rest of the payload and how many pieces make each member; the page joins
// them in place before its listeners run. Pieces carry the number of their
// event, so that a piece that was lost (the page changed meanwhile) never
// puts a wrong text in a later event: the page drops such an event. The window sends a piece only
// once the page has taken the one before, so the page draws and answers
// between pieces; steps of later events wait behind them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::fw {

// Payloads up to this size go as one script.
inline constexpr std::size_t kEventInOneScriptBytes = 1u << 20;
inline constexpr std::size_t kEventPieceBytes = 128u << 10;

struct EventStep {
    enum class Kind {
        Script,  // sent at once
        Piece,   // window.__kelo_piece(number, text): sent once the page has run the piece before
    };
    Kind kind = Kind::Script;
    std::string text;  // the script to run in the page
};

// The steps of one event; `payload_json` is compact JSON text, `number`
// tells this event's pieces from other events' (see above).
std::vector<EventStep> event_steps(std::string_view event, std::string payload_json, std::uint64_t number);

}  // namespace kelo::fw
