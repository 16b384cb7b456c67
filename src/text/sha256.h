#pragma once
// SHA-256 digests (OpenSSL): the raw 32 bytes or lower-case hexadecimal.
#include <array>
#include <string>
#include <string_view>

namespace kelo::text {

std::array<unsigned char, 32> sha256(std::string_view bytes);

// The digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace kelo::text
