/*
 * Checks random identifiers and tokens for length, alphabet and fixed positions, and that repeated
 * calls differ. The values cannot be predicted, so they are held against rules and not against
 * expected text.
 */
#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "text/base64.h"

namespace kelo::platform {
namespace {

bool all_of(const std::string& s, std::string_view alphabet) {
    return std::all_of(s.begin(), s.end(), [&](char c) { return alphabet.find(c) != std::string_view::npos; });
}

constexpr std::string_view kHex = "0123456789abcdef";

// xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx with y in 8, 9, a, b.
bool uuid_v4_shape(const std::string& u) {
    if (u.size() != 36 || u[8] != '-' || u[13] != '-' || u[18] != '-' || u[23] != '-') return false;
    if (u[14] != '4' || std::string_view("89ab").find(u[19]) == std::string_view::npos) return false;
    // The four dashes checked above leave 32 of the 36 characters; a dash in any other place makes
    // the count too small.
    std::string digits = u;
    std::erase(digits, '-');
    return digits.size() == 32 && all_of(digits, kHex);
}

TEST(Random, UuidV4HasVersionVariantAndDiffers) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto u = uuid_v4();
        EXPECT_TRUE(uuid_v4_shape(u)) << u;
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Random, TokensHaveTheirLengthAndAlphabet) {
    auto hex = random_hex(16);
    EXPECT_EQ(hex.size(), 32u);
    EXPECT_TRUE(all_of(hex, kHex)) << hex;
    auto b64 = random_base64url(32);
    // 32 bytes are 256 bits, which at 6 bits a character take 43 characters; padding would add one
    // '=' to make 44.
    EXPECT_EQ(b64.size(), 43u);  // unpadded
    EXPECT_TRUE(all_of(b64, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")) << b64;
    EXPECT_EQ(text::base64_decode(b64, text::Base64Alphabet::Url).value().size(), 32u);
    EXPECT_NE(random_hex(16), random_hex(16));
    EXPECT_EQ(random_bytes(0).size(), 0u);
    EXPECT_EQ(random_bytes(1000).size(), 1000u);
}

}  // namespace
}  // namespace kelo::platform
