#pragma once
// IMAP4rev1 responses from bytes: framing (where one response ends, literals
// included) and parsing of one framed response into the objects of
// objects.h. Both are pure functions of their input; neither trusts it.
#include <cstddef>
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

// Parses one framed response (as frame_response delimits it).
std::expected<Response, ParseError> parse_response(std::string_view response);

}  // namespace kelo::net::imap
