/*
 * Draws bytes from getrandom and turns them into text. The helpers all go through fill_random, so
 * a failing source is dealt with in one place and the callers need no error path.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "core/log.h"
#include "platform/random.h"
#include "text/base64.h"

namespace kelo::platform {
namespace {

std::string to_hex(const uint8_t* p, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 0x0f];
    }
    return out;
}

}  // namespace

void fill_random(void* buf, std::size_t len) {
    auto* p = static_cast<uint8_t*>(buf);
    while (len > 0) {
        // getrandom may deliver fewer bytes than asked, so the loop moves on by n until len is
        // zero. A zero len makes no call.
        ssize_t n = ::getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            log_line("[random] the system random source failed; stopping");
            std::abort();
        }
        p += n;
        len -= static_cast<std::size_t>(n);
    }
}

std::vector<uint8_t> random_bytes(std::size_t len) {
    std::vector<uint8_t> out(len);
    fill_random(out.data(), out.size());
    return out;
}

std::string uuid_v4() {
    uint8_t b[16];
    fill_random(b, sizeof b);
    // The masks leave the other bits random: 0xa7 in byte 6 becomes 0x47, and 0xff in byte 8
    // becomes 0xbf, so the 17th hex digit is 8, 9, a or b.
    b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    std::string hex = to_hex(b, sizeof b);
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
           hex.substr(20);
}

std::string random_hex(std::size_t bytes) {
    auto b = random_bytes(bytes);
    return to_hex(b.data(), b.size());
}

std::string random_base64url(std::size_t bytes) {
    auto b = random_bytes(bytes);
    return text::base64_encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()),
                               text::Base64Alphabet::Url, false);
}

}  // namespace kelo::platform
