/*
 * Checks how an event for the page is turned into an ordered list of scripts. A small payload, or
 * a large one with no long text in it, becomes a single dispatch script. Otherwise the long texts
 * go first as numbered pieces, and a last script dispatches the payload with those texts emptied
 * and their piece counts listed. The event number passed in ties the pieces to that last script
 * and does not appear in the single-script form.
 */
#include "framework/event_steps.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "fakes/varied_text.h"

using namespace kelo;
using fw::EventStep;
using nlohmann::ordered_json;

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx. For "á", 0xC3 masks to 0xC0 and starts a
// character, while 0xA1 masks to 0x80 and does not.
bool starts_character(unsigned char c) { return (c & 0xC0) != 0x80; }

TEST(EventSteps, ASmallPayloadIsOneScript) {
    auto steps = fw::event_steps("chat:chunk", R"({"request_id":"r1","delta":"Olá"})", 7);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].kind, EventStep::Kind::Script);
    EXPECT_EQ(steps[0].text,
              R"(window.__kelo_dispatch && window.__kelo_dispatch("chat:chunk",{"request_id":"r1","delta":"Olá"});)");
}

TEST(EventSteps, LongTextsGoAheadInPiecesBetweenCharactersAndTheRestKeepsItsOrder) {
    const std::string text = test::varied_text(fw::kEventInOneScriptBytes + 3 * fw::kEventPieceBytes + 12345);
    const std::string other = test::varied_text(fw::kEventPieceBytes + 1);
    // ordered_json keeps the members in insertion order, which the final comparison of texts
    // relies on; plain json would sort the keys.
    ordered_json payload = {{"request_id", "r-9"}, {"delta", text}, {"count", 3}, {"more", other}, {"ok", true}};
    auto steps = fw::event_steps("chat:done", payload.dump(), 42);
    ASSERT_GE(steps.size(), 6u);
    std::string joined;
    std::size_t pieces = 0;
    const std::string head = "window.__kelo_piece && window.__kelo_piece(42,";
    // Stops before the last step, which is the event itself and is checked after the loop.
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        ASSERT_EQ(steps[i].kind, EventStep::Kind::Piece) << i;
        const std::string& script = steps[i].text;
        ASSERT_TRUE(script.starts_with(head) && script.ends_with(");")) << script.substr(0, 80);
        // The loop variable is unsigned because a signed char holding a byte above 0x7F would be
        // negative and pass.
        for (unsigned char c : script) ASSERT_LT(c, 0x80) << "piece " << i << " is not ASCII";
        // Dropping the head and the closing ");" leaves one JSON string literal. With exceptions
        // off, bad JSON gives a discarded value, which the is_string check catches.
        auto piece = nlohmann::json::parse(script.substr(head.size(), script.size() - head.size() - 2), nullptr, false);
        ASSERT_TRUE(piece.is_string()) << "piece " << i;
        const std::string& text_piece = piece.get_ref<const std::string&>();
        EXPECT_LE(text_piece.size(), fw::kEventPieceBytes);
        ASSERT_FALSE(text_piece.empty());
        // A cut inside a character would leave the next piece starting with a continuation byte.
        EXPECT_TRUE(starts_character(static_cast<unsigned char>(text_piece[0]))) << "piece " << i;
        joined += text_piece;
        ++pieces;
    }
    EXPECT_EQ(joined, text + other);
    // Rounds up: with pieces of 10 bytes, a text of 25 would give (25 + 9) / 10 = 3.
    const std::size_t first = (text.size() + fw::kEventPieceBytes - 1) / fw::kEventPieceBytes;
    // The event itself: its number, the payload with the long members
    // emptied in place, and each member's count of pieces.
    ASSERT_EQ(steps.back().kind, EventStep::Kind::Script);
    const std::string prefix = "window.__kelo_dispatch_joined && window.__kelo_dispatch_joined(42,\"chat:done\",";
    ASSERT_TRUE(steps.back().text.starts_with(prefix)) << steps.back().text.substr(0, 200);
    ordered_json rest = {{"request_id", "r-9"}, {"delta", ""}, {"count", 3}, {"more", ""}, {"ok", true}};
    ordered_json members =
        ordered_json::array({ordered_json::array({"delta", first}), ordered_json::array({"more", pieces - first})});
    EXPECT_EQ(steps.back().text, prefix + rest.dump() + "," + members.dump() + ");");
}

TEST(EventSteps, ALargePayloadWithoutALongTextIsOneScript) {
    ordered_json list = ordered_json::array();
    // The shortest row, {"uid":0,"s":"Ação"}, takes 22 bytes in UTF-8, so one row per 20 bytes of
    // the limit exceeds it while each text stays short.
    for (std::size_t uid = 0; uid < fw::kEventInOneScriptBytes / 20; ++uid)
        list.push_back({{"uid", uid}, {"s", "Ação"}});
    const std::string payload = ordered_json{{"rows", list}}.dump();
    ASSERT_GT(payload.size(), fw::kEventInOneScriptBytes);
    auto steps = fw::event_steps("job-stream-1", payload, 1);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].text, "window.__kelo_dispatch && window.__kelo_dispatch(\"job-stream-1\"," + payload + ");");
}

}  // namespace
