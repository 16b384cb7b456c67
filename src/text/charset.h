#pragma once
// Text in a named charset turned into UTF-8.
#include <string>
#include <string_view>

namespace kelo::text {

// `bytes` decoded from the charset named by `label` (an encoding label as in
// a Content-Type "charset" parameter, any case) into UTF-8. An empty or
// unknown label means UTF-8. Undecodable bytes become U+FFFD; a leading
// UTF-8 byte-order mark is dropped when decoding UTF-8.
std::string decode_to_utf8(std::string_view bytes, std::string_view label);

}  // namespace kelo::text
