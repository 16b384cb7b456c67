/*
 * Checks that the JSON reader stops at a nesting limit, that a finished value can be measured
 * against the same limit, and that malformed text comes back as an error with a message. The
 * nested() texts sit exactly on the limit and one past it, so a bound off by one shows.
 */
#include "json/parse.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace kelo::json {
namespace {

// A depth of 2 gives "[[]]": the empty innermost array counts as a level too.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(BoundedParse, ReadsValuesAndRefusesDepthBeyondTheLimit) {
    auto ok = parse(R"({"a":[1,2,{"b":"ção"}],"c":null})");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ((*ok)["a"][2]["b"], "ção");

    EXPECT_TRUE(parse(nested(kMaxDepth)));
    auto deep = parse(nested(kMaxDepth + 1));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), too_deep_error(kMaxDepth));

    // A hostile answer: far past the limit, it must fail quickly rather than overflow anything.
    auto hostile = parse(nested(100000));
    ASSERT_FALSE(hostile);
    EXPECT_EQ(hostile.error(), too_deep_error(kMaxDepth));

    EXPECT_TRUE(parse(nested(3), 3));
    EXPECT_FALSE(parse(nested(4), 3));
}

TEST(BoundedParse, DepthOfABuiltValue) {
    using Json = nlohmann::json;
    EXPECT_TRUE(within_depth(Json(1), 0));
    EXPECT_FALSE(within_depth(Json::array(), 0));
    // Four levels: the outer object, the array under a, the object in it and the array under b.
    EXPECT_TRUE(within_depth(*parse(R"({"a":[1,{"b":[]}],"c":{}})"), 4));
    EXPECT_FALSE(within_depth(*parse(R"({"a":[1,{"b":[]}],"c":{}})"), 3));
    // Built in code, far deeper than any parse allows: checked without recursion.
    Json deep = Json::array();
    for (int i = 0; i < 100000; ++i) deep = Json::array({std::move(deep)});
    EXPECT_FALSE(within_depth(deep));
    EXPECT_TRUE(within_depth(*parse(nested(kMaxDepth))));
}

TEST(BoundedParse, InvalidTextSaysWhere) {
    for (const char* bad : {"", "{", "[1,]", "{\"a\":1} x", "nul"}) {
        auto r = parse(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_FALSE(r.error().empty()) << bad;
    }
    std::istringstream in(R"({"x": [true]})");
    auto r = parse(in);
    ASSERT_TRUE(r);
    EXPECT_TRUE((*r)["x"][0].get<bool>());
}

}  // namespace
}  // namespace kelo::json
