#include "json/compact_parse.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace kelo::json {
namespace {

using Json = nlohmann::json;

std::string numbers(std::size_t n, int first = 0) {
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string((first + static_cast<int>(i)) % 256);
    return s + "]";
}

// Whatever the text, the compact value reads back as the library's own
// parse reads it; only long arrays of bytes are held as binary.
TEST(CompactParse, ReadsLikeTheLibraryAndKeepsLongByteArraysAsBinary) {
    const std::size_t n = kCompactBytesMin;
    struct Case {
        const char* name;
        std::string text;
        int binaries;  // binary values in the result
    };
    for (const Case& c : {
             Case{"scalars and objects", R"({"a":1,"b":[true,null,"x",-2,1.5],"c":{"d":[]},"a":2})", 0},
             Case{"short byte array", numbers(n - 1), 0},
             Case{"long byte array", numbers(n), 1},
             Case{"negative number inside", numbers(n).insert(1, "-1,"), 0},
             Case{"256 at the end", numbers(n).insert(numbers(n).size() - 1, ",256"), 0},
             Case{"a fraction inside", numbers(n).insert(1, "1.0,"), 0},
             Case{"a nested array inside", numbers(n).insert(1, "[1,2],"), 0},
             Case{"a string after the bytes", numbers(n).insert(numbers(n).size() - 1, ",\"x\""), 0},
             Case{"arrays of arrays", "[" + numbers(n) + "," + numbers(n + 5, 9) + "," + numbers(3) + "]", 2},
             Case{"as an argument", R"({"cmd":"upload","args":{"bytes":)" + numbers(n + 100) + "}}", 1},
         }) {
        SCOPED_TRACE(c.name);
        auto compact = parse_compact(c.text);
        ASSERT_TRUE(compact);
        int binaries = 0;
        auto count = [&](auto& self, const Json& v) -> void {
            if (v.is_binary()) ++binaries;
            if (v.is_structured())
                for (const auto& item : v) self(self, item);
        };
        count(count, *compact);
        EXPECT_EQ(binaries, c.binaries);
        expand_binary(*compact);
        EXPECT_EQ(*compact, Json::parse(c.text));
        std::istringstream in(c.text);
        auto streamed = parse_compact(in);
        ASSERT_TRUE(streamed);
        expand_binary(*streamed);
        EXPECT_EQ(*streamed, *compact);
    }
}

TEST(CompactParse, LongArrayHoldsEveryByteInOrder) {
    auto v = parse_compact(numbers(5000, 3));
    ASSERT_TRUE(v && v->is_binary());
    const auto& bytes = v->get_binary();
    ASSERT_EQ(bytes.size(), 5000u);
    for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], (3 + i) % 256) << i;
}

TEST(CompactParse, RefusesWhatIsNotJsonAndNestingBeyondTheLimit) {
    for (const char* bad : {"", "[1,2", "{\"a\":}", "[1] x", "nul", "[1,]"}) {
        auto r = parse_compact(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_FALSE(r.error().empty()) << bad;
        std::istringstream in(bad);
        EXPECT_FALSE(parse_compact(in)) << bad;
    }
    auto nested = [](std::size_t depth, std::string_view inner) {
        return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
    };
    EXPECT_TRUE(parse_compact(nested(kMaxDepth, "")));
    EXPECT_TRUE(parse_compact(nested(kMaxDepth - 1, numbers(kCompactBytesMin))));
    // A hostile page message: refused with the depth text instead of a value
    // that overflows the stack when it is copied or written out.
    for (std::size_t depth : {kMaxDepth + 1, std::size_t{100000}}) {
        auto deep = parse_compact(nested(depth, "1"));
        ASSERT_FALSE(deep) << depth;
        EXPECT_EQ(deep.error(), too_deep_error(kMaxDepth));
        std::istringstream in(nested(depth, "{}"));
        EXPECT_FALSE(parse_compact(in)) << depth;
    }
}

// A failed read says whether it stopped inside a text and where: the keys
// and indexes down to the value being read (to the object, in a key).
TEST(CompactParse, SaysWhereAReadStopped) {
    struct Case {
        std::string text;
        bool in_text;
        std::vector<std::string> where;
    } cases[] = {
        {R"({"a":[1,{"b":"x\ud800"}]})", true, {"a", "1", "b"}},
        {R"(["x",2,"\udc00"])", true, {"2"}},
        {R"([1,2,3,"\ud800"])", true, {"3"}},
        {numbers(kCompactBytesMin).insert(1, "\"\\ud83d\","), true, {"0"}},
        {numbers(kCompactBytesMin).insert(numbers(kCompactBytesMin).size() - 1, ",\"\\ud83d\""), true, {"1024"}},
        {R"({"a":1,"\ud800":2})", true, {}},
        {R"({"a":{"b":tru}})", false, {"a", "b"}},
        {R"({"a":{"b":1,}})", false, {"a"}},
        {R"("\ud800")", true, {}},
    };
    for (const auto& c : cases) {
        auto r = read_compact(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().in_text, c.in_text) << c.text;
        EXPECT_EQ(r.error().where, c.where) << c.text;
        EXPECT_EQ(r.error().message, parse_compact(c.text).error()) << c.text;
    }
    // What came before the failure is there.
    auto r = read_compact(R"({"cmd":"save","args":{"x":"\ud800"}})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().partial["cmd"], "save");
}

}  // namespace
}  // namespace kelo::json
