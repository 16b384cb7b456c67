#pragma once
// IMAP4rev1 responses from bytes: framing (where one response ends, literals
// included) and parsing of one framed response into the objects of
// objects.h. Both are pure functions of their input; neither trusts it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/imap/objects.h"

namespace kelo::net::imap {

// Which of the frame limits a response went past.
enum class FrameLimit { None, Line, Literal, Response };

struct ParseError {
    std::string message;                  // what was wrong and where; never more than a short excerpt of the input
    FrameLimit limit = FrameLimit::None;  // the frame limit a line, literal or response went past, if any
};

struct FrameLimits {
    std::size_t max_line = 1 << 20;         // bytes of one line outside literals
    std::size_t max_literal = 256u << 20;   // bytes of one literal
    std::size_t max_response = 512u << 20;  // bytes of one whole response
};

// The length of the first complete response at the start of `buffer` (its
// final line end included), or nothing when more bytes are needed. A line or
// a literal past the limits is an error, so a server cannot make the client
// buffer without bound.
std::expected<std::optional<std::size_t>, ParseError> frame_response(std::string_view buffer,
                                                                     const FrameLimits& limits = {});

// Whether a leaf part of a body structure (a part that is no multipart,
// given without its parts) is what the reader looks for.
using BodyLeafTest = bool (*)(const BodyStructure& leaf);

// How the items of FETCH responses are read. By default a BODYSTRUCTURE
// (or BODY) is read into its part tree (FetchItem::body), nested at most 64
// deep. With a `leaf_test`, nothing of it is built: its leaf parts go to
// the test in turn (an enclosed message is one leaf, its own parts passed
// over), the rest is passed over once one passed, and FetchItem::body_test
// gives the answer. Any depth and any number of parts are read so, in
// constant memory. Of each address list of an ENVELOPE at most
// `max_addresses` are read, the rest passed over.
struct FetchReading {
    BodyLeafTest leaf_test = nullptr;
    std::size_t max_addresses = SIZE_MAX;
};

// Parses one framed response (as frame_response delimits it). A LIST or
// LSUB response whose data cannot be read is still one: its `list` is empty
// and `unreadable` says why, so that one bad entry does not fail a listing.
std::expected<Response, ParseError> parse_response(std::string_view response, const FetchReading& reading = {});

// A FETCH response ("* n FETCH (...)") read as far as it can be, for
// readers that would rather have part of an answer than none: an item that
// cannot be read (malformed, nested too deep) is passed over, and when it
// cannot even be passed over the items before it are the answer; either
// way the answer is marked `unreadable`. `response` may be the start of a
// response cut short. Nothing when it is no FETCH response (the number or
// the word FETCH cannot be read).
std::optional<FetchItem> parse_fetch_leniently(std::string_view response, const FetchReading& reading = {});

// Follows the framing of one response through bytes that are not kept, for
// reading past the rest of a response that is not buffered whole. Fed the
// response's bytes from its first one on, in pieces.
class ResponseEnd {
public:
    explicit ResponseEnd(const FrameLimits& limits = {});
    // How many bytes of `bytes` finish the response, or nothing when it goes
    // on past them. The whole response past max_response, or a literal past
    // max_literal, is an error: nobody waits on a stream without end.
    std::expected<std::optional<std::size_t>, ParseError> feed(std::string_view bytes);

private:
    FrameLimits limits_;
    std::uint64_t literal_left_ = 0;  // bytes of the literal under way
    std::uint64_t seen_ = 0;          // bytes of the response so far
    std::string tail_;                // the last bytes of the line under way
};

}  // namespace kelo::net::imap
