/*
 * Checks that two incremental readers cut a byte stream into the same pieces however the input is
 * split. EventStreamReader gathers field lines until a blank line ends a frame and hands frames
 * over through an output vector, a returned vector or a callback; LineReader hands over single
 * lines. Both keep an unfinished rest between feed calls, fail once a size bound is passed, and
 * then refuse input until finish is called. The helpers frames_of and describe reduce a whole
 * stream to one string that a test can compare.
 */
#include "net/event_stream.h"

#include <gtest/gtest.h>

namespace kelo::net {
namespace {

// The frames of `stream` fed in pieces of `step` bytes (0: all at once).
std::vector<EventStreamFrame> frames_of(std::string_view stream, std::size_t step = 0, EventStreamOptions opts = {}) {
    EventStreamReader r(opts);
    std::vector<EventStreamFrame> out;
    // Step 0 makes the whole stream one piece; an empty stream is never fed, since the loop body
    // does not run.
    if (step == 0) step = stream.size() ? stream.size() : 1;
    for (std::size_t i = 0; i < stream.size(); i += step) {
        auto ok = r.feed(stream.substr(i, step), out);
        EXPECT_TRUE(ok) << ok.error();
    }
    // A frame still open here is dropped, not added to out.
    r.finish();
    return out;
}

// Renders each frame as [event|data|id]. An absent event or id shows as "-", so an event that is
// present but empty, "[|x|-]", stays distinct from a missing one.
std::string describe(const std::vector<EventStreamFrame>& fs) {
    std::string s;
    for (auto& f : fs) s += "[" + f.event.value_or("-") + "|" + f.data + "|" + f.id.value_or("-") + "]";
    return s;
}

TEST(EventStreamReader, FieldsAndFrames) {
    struct Case {
        const char* name;
        std::string stream;
        std::string frames;
    };
    // Two cases depend on exact lengths. In the block boundary case "data: " and 57 letters make
    // 63 bytes, so CR is the last byte of the first 64 and LF opens the next block. In the NUL
    // case the length 17 is given, because a string built from the bare literal would end at the
    // NUL.
    for (const Case& c : {
             Case{"one frame", "data: 1\n\n", "[-|1|-]"},
             Case{"two frames in one chunk", "data: 1\n\ndata: 2\n\n", "[-|1|-][-|2|-]"},
             Case{"without the blank", "data:x\n\n", "[-|x|-]"},
             Case{"only one blank removed", "data:   x  \n\n", "[-|  x  |-]"},
             Case{"joined data lines", "data: [1,\ndata: 2]\n\n", "[-|[1,\n2]|-]"},
             Case{"bare data line", "data\n\n", "[-||-]"},
             Case{"empty data value", "data:\n\n", "[-||-]"},
             Case{"event and id", "event: progress\nid: 7\ndata: {\"a\":1}\n\n", "[progress|{\"a\":1}|7]"},
             Case{"last event wins", "event: a\nevent: b\ndata: x\n\n", "[b|x|-]"},
             Case{"empty event name", "event:\ndata: x\n\n", "[|x|-]"},
             Case{"comments and unknown fields", ": heartbeat\nretry: 10\nfoo: bar\nDATA: no\ndata: yes\n\n",
                  "[-|yes|-]"},
             Case{"comment-only frame", ": ping\n\n", ""},
             Case{"event without data", "event: x\n\ndata: y\n\n", "[-|y|-]"},
             Case{"CR LF line ends", "data: 1\r\n\r\ndata: 2\r\n\r\n", "[-|1|-][-|2|-]"},
             Case{"CR line ends", "data: 1\r\rdata: 2\r\r", "[-|1|-][-|2|-]"},
             Case{"mixed line ends", "data: a\r\ndata: b\rdata: c\n\r\n", "[-|a\nb\nc|-]"},
             Case{"unfinished frame dropped", "data: 1\n\ndata: 2\n", "[-|1|-]"},
             Case{"byte-order mark",
                  "\xEF\xBB\xBF"
                  "data: x\n\n",
                  "[-|x|-]"},
             Case{"invalid UTF-8",
                  "data: a\xFF"
                  "b\n\n",
                  "[-|a\xEF\xBF\xBD"
                  "b|-]"},
             Case{"long lines, CR inside a block, invalid byte past the first block",
                  "event: " + std::string(40, 'e') + "\rdata: " + std::string(30, 'a') + "\xFF" + std::string(20, 'b') +
                      "\r\nid: " + std::string(17, '9') + "\n\n",
                  "[" + std::string(40, 'e') + "|" + std::string(30, 'a') + "\xEF\xBF\xBD" + std::string(20, 'b') +
                      "|" + std::string(17, '9') + "]"},
             Case{"CR LF across the 64-byte block boundary",
                  "data: " + std::string(57, 'a') + "\r\n\r\nevent: \xC3\xA9" + std::string(50, 'b') +
                      "\r\ndata: 2\r\n\r\n",
                  "[-|" + std::string(57, 'a') + "|-][\xC3\xA9" + std::string(50, 'b') + "|2|-]"},
             Case{"id with NUL ignored", std::string("id: a\0b\ndata: x\n\n", 17), "[-|x|-]"},
         }) {
        // The uncut stream comes first, so a failure here is a parsing fault and one below it a
        // splitting fault.
        EXPECT_EQ(describe(frames_of(c.stream)), c.frames) << c.name;
        // Any split gives the same frames: CR and LF apart, characters apart.
        for (std::size_t step : {1u, 2u, 3u, 5u})
            EXPECT_EQ(describe(frames_of(c.stream, step)), c.frames) << c.name << " step " << step;
    }
}

TEST(EventStreamReader, SplitCharacterArrivesWhole) {
    std::string s =
        "data: a\xE2\x82\xAC"
        "b\n\n";  // U+20AC in three bytes
    EventStreamReader r;
    std::vector<EventStreamFrame> out;
    // "data: a" is 7 bytes, so the cut at 9 leaves E2 82 in the first piece and AC in the second;
    // decoding each piece alone would give replacement characters.
    ASSERT_TRUE(r.feed(s.substr(0, 9), out));
    ASSERT_TRUE(r.feed(s.substr(9), out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data,
              "a\xE2\x82\xAC"
              "b");
}

TEST(EventStreamReader, FramesComeOutWhenTheirBlankLineArrives) {
    EventStreamReader r;
    // This line feed ends the data line but not the frame, which needs an empty line after it.
    auto a = r.feed("data: 1\n");
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->empty());
    auto b = r.feed("\ndata: 2\n\nda");
    ASSERT_TRUE(b);
    EXPECT_EQ(describe(*b), "[-|1|-][-|2|-]");
    EXPECT_TRUE(r.finish());  // "da" was pending
    // The first finish reported and cleared the pending input, so the second finds nothing.
    EXPECT_FALSE(r.finish());
}

TEST(EventStreamReader, CallbackCanStopTheReading) {
    EventStreamReader r;
    std::vector<std::string> seen;
    // The callback returns false on the second frame (2 < 2 fails), which is still recorded
    // because it was delivered before the stop.
    auto ok = r.feed("data: 1\n\ndata: 2\n\ndata: 3\n\n", [&](const EventStreamView& f) {
        seen.emplace_back(f.data);
        return seen.size() < 2;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));  // nothing after the stop
    EXPECT_FALSE(ok);
    EXPECT_FALSE(r.feed("data: 4\n\n"));  // stays stopped
    // finish clears the stopped state, so the same reader can start on a new stream.
    r.finish();
    auto again = r.feed("data: 5\n\n");
    ASSERT_TRUE(again);
    EXPECT_EQ(describe(*again), "[-|5|-]");
}

TEST(EventStreamReader, OversizedFrameIsAnError) {
    EventStreamOptions small{.max_frame_bytes = 32};
    EventStreamReader r(small);
    // The bound is per frame: this one fits in 32 bytes, and once it is out its size no longer
    // counts towards the next.
    auto ok = r.feed("data: " + std::string(20, 'x') + "\n\n");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), 1u);
    // Many short lines, or one long line without its end, both hit the bound.
    auto lines = r.feed("data: 1234567890\ndata: 1234567890\ndata: 1234567890\n");
    ASSERT_FALSE(lines);
    // The error text states the limit that was passed.
    EXPECT_NE(lines.error().find("32"), std::string::npos);
    EXPECT_FALSE(r.feed("data: x\n\n"));  // stays failed
    r.finish();
    EXPECT_TRUE(r.feed("data: x\n\n"));

    EventStreamReader endless(small);
    // No line end comes, so the pending bytes grow 15, 30, 45; the third piece passes 32.
    for (int i = 0; i < 3; ++i) {
        auto piece = endless.feed(std::string(15, 'y'));
        if (i < 2)
            EXPECT_TRUE(piece);
        else
            EXPECT_FALSE(piece);
    }
}

TEST(LineReader, SplitsAtLineFeeds) {
    struct Case {
        std::string stream;
        std::vector<std::string> lines;
        // What finish returns: the text after the last line feed, or nullopt when nothing is left
        // over.
        std::optional<std::string> last;
    };
    for (const Case& c : {
             Case{"{\"a\":1}\n{\"b\":2}\n", {"{\"a\":1}", "{\"b\":2}"}, std::nullopt},
             Case{"one\r\ntwo\n\nthree", {"one", "two", ""}, "three"},
             Case{"caf\xC3\xA9\n", {"café"}, std::nullopt},
             Case{"bad\xFF\n", {"bad\xEF\xBF\xBD"}, std::nullopt},
             Case{"", {}, std::nullopt},
         }) {
        // Steps 1 and 2 part CR from LF and the two bytes of the é; step 1000 is longer than any
        // of the streams, so it feeds each whole.
        for (std::size_t step : {1u, 2u, 7u, 1000u}) {
            LineReader r;
            std::vector<std::string> out;
            for (std::size_t i = 0; i < c.stream.size(); i += step)
                ASSERT_TRUE(r.feed(std::string_view(c.stream).substr(i, step), out));
            EXPECT_EQ(out, c.lines) << c.stream << " step " << step;
            EXPECT_EQ(r.finish(), c.last) << c.stream;
        }
    }
}

TEST(LineReader, OversizedLineIsAnError) {
    LineReader r(8);
    // Eight bytes with a bound of 8 pass: the line feed does not count.
    EXPECT_TRUE(r.feed("12345678\n"));
    EXPECT_TRUE(r.feed("1234"));
    // The 4 bytes kept from the last call and these 5 make 9, one over the bound.
    EXPECT_FALSE(r.feed("56789"));
    EXPECT_FALSE(r.feed("\n"));
    // The text of the failed line is thrown away, not returned as a last line, and the reader
    // works again afterwards.
    EXPECT_EQ(r.finish(), std::nullopt);
    EXPECT_TRUE(r.feed("ok\n"));
}

}  // namespace
}  // namespace kelo::net
