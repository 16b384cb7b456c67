// Tool input previews, result summaries and full texts.
#include <gtest/gtest.h>

#include "chat/previews.h"

namespace kelo::chat {
namespace {

using Json = nlohmann::json;

// A JSON string whose compact text (quotes included) is `bytes` long.
Json string_of_compact_size(std::size_t bytes) { return Json(std::string(bytes - 2, 'x')); }

TEST(JsonPreview, CutsAtTheLimitOnACharacterBoundary) {
    EXPECT_EQ(json_preview(string_of_compact_size(120)).size(), 120u);
    auto cut = json_preview(string_of_compact_size(121));
    EXPECT_EQ(cut.size(), 123u);
    EXPECT_TRUE(cut.ends_with("x..."));
    // "é" takes the 120th and 121st bytes: the prefix stops before it.
    Json accented = std::string(118, 'x') + "é" + "yy";
    auto a = json_preview(accented);
    EXPECT_EQ(a, "\"" + std::string(118, 'x') + "...");
    // Keys come out sorted and compact.
    EXPECT_EQ(json_preview(Json::parse(R"({"b": 1, "a": [true, null]})")), R"({"a":[true,null],"b":1})");
}

TEST(ToolResultSummary, ByKindOfValue) {
    struct Case {
        const char* json_text;
        std::string expected;
    } cases[] = {
        {R"({"docs":[1,2,3],"data":[1]})", "3 documentos"},
        {R"({"docs":"x","data":[1,2]})", "2 registros"},
        {R"({"b":1,"a":2,"d":3,"c":4})", "{ a, b, c }"},
        {R"({"z":1})", "{ z }"},
        {R"({})", "{  }"},
        {R"([])", "Array com 0 itens"},
        {R"([1,[2],3])", "Array com 3 itens"},
        {R"("curto")", "curto"},
        {"null", "null"},
        {"true", "true"},
        {"42", "42"},
        {"-1.5", "-1.5"},
    };
    for (const auto& c : cases) EXPECT_EQ(tool_result_summary(Json::parse(c.json_text)), c.expected) << c.json_text;
    EXPECT_EQ(tool_result_summary(Json(std::string(80, 'a'))), std::string(80, 'a'));
    EXPECT_EQ(tool_result_summary(Json(std::string(81, 'a'))), std::string(80, 'a') + "...");
}

TEST(ToolResultFullText, PrettyAndCutAt1500Bytes) {
    EXPECT_EQ(tool_result_full_text(Json::parse(R"({"b":[1],"a":"x"})")),
              "{\n  \"a\": \"x\",\n  \"b\": [\n    1\n  ]\n}");
    // Pretty text of exactly 1,500 bytes stays whole; 1,501 is cut.
    EXPECT_EQ(tool_result_full_text(string_of_compact_size(1500)).size(), 1500u);
    auto cut = tool_result_full_text(string_of_compact_size(1501));
    EXPECT_EQ(cut.size(), 1500u + std::string_view("\n... <truncado>").size());
    EXPECT_TRUE(cut.ends_with("x\n... <truncado>"));
    // Invalid UTF-8 inside a string does not throw.
    EXPECT_FALSE(tool_result_full_text(Json(std::string("\xff\xfe"))).empty());
}

}  // namespace
}  // namespace kelo::chat
