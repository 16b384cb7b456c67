#pragma once
// Random values from the system's random source (getrandom). The source
// cannot fail on a working system; if it ever does, the process aborts
// rather than hand out predictable values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelo::platform {

void fill_random(void* buf, std::size_t len);
std::vector<uint8_t> random_bytes(std::size_t len);

// A random (version 4) UUID in lower-case text: "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string uuid_v4();

// `bytes` random bytes as lower-case hex (2 * bytes characters).
std::string random_hex(std::size_t bytes);
// `bytes` random bytes as unpadded Base64url (PKCE verifiers, state values).
std::string random_base64url(std::size_t bytes);

}  // namespace kelo::platform
