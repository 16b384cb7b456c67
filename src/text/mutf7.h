#pragma once
// Modified UTF-7, the form of IMAP mailbox names (RFC 3501, 5.1.3): printable
// ASCII stands for itself, "&-" for "&", and "&" + modified base64 of UTF-16
// + "-" for everything else.
#include <optional>
#include <string>
#include <string_view>

namespace kelo::text {

// The modified UTF-7 form of a UTF-8 text (invalid UTF-8 sequences are sent
// as U+FFFD).
std::string encode_mutf7(std::string_view utf8);

// The UTF-8 text of a mailbox name; nothing when the name is not valid
// modified UTF-7 (a run without its "-", bad base64, a lone surrogate, an
// encoded run that spells printable ASCII, non-ASCII bytes).
std::optional<std::string> decode_mutf7(std::string_view name);

}  // namespace kelo::text
