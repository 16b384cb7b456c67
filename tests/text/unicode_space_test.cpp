// Trimming and removing Unicode white space in UTF-8 text.
#include "text/unicode_space.h"

#include <gtest/gtest.h>

namespace kelo::text {
namespace {

TEST(UnicodeSpace, Trim) {
    EXPECT_EQ(trim_unicode_space("\t\n\v\f\r \xC2\x85\xE3\x80\x80x y\xE2\x80\xA8\xE2\x80\xAF"), "x y");
    EXPECT_EQ(trim_unicode_space("\xE2\x80\x8B"
                                 "x"),
              "\xE2\x80\x8B"
              "x");  // zero-width space is not white space
    EXPECT_EQ(trim_unicode_space("   "), "");
    EXPECT_EQ(trim_unicode_space("x\xE2\x80"), "x\xE2\x80");  // a broken tail stays
}

}  // namespace
}  // namespace kelo::text
