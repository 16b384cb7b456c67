#pragma once
// Base64 (RFC 4648): the standard alphabet and the URL-safe one.
#include <optional>
#include <string>
#include <string_view>

namespace kelo::text {

enum class Base64Alphabet { Standard, Url };

// `bytes` in Base64; `pad` adds the trailing '=' to a multiple of four.
std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::Standard, bool pad = true);

// The bytes of `text`, with or without padding; nothing when it holds a
// character outside the alphabet, misplaced padding or an impossible length.
std::optional<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet = Base64Alphabet::Standard);

}  // namespace kelo::text
