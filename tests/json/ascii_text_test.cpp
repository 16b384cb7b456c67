#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>

#include "json/ascii_text.h"
#include "json/lookup.h"

using kelo::json::ascii_json_text;

namespace {

bool all_ascii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Each text's ASCII form, character by character.
TEST(AsciiJsonText, EscapesEachCharacterFromU0080On) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {R"({"a":"plain \"text\"\n"})", R"({"a":"plain \"text\"\n"})"},
        {"\"ação\"", R"("a\u00e7\u00e3o")"},
        {"\"€ 5\"", R"("\u20ac 5")"},
        {"\"\xF0\x9F\x93\x8E anexo\"", R"("\ud83d\udcce anexo")"},  // U+1F4CE, a surrogate pair
        {"\"\xEF\xBF\xBF\"", R"("\uffff")"},
        {"\"\xF4\x8F\xBF\xBF\"", R"("\udbff\udfff")"},  // the last code point
        // Bytes that begin no well-formed sequence: each one U+FFFD.
        {"\"a\xC3\"", R"("a\ufffd")"},
        {"\"\xC0\xAF\"", R"("\ufffd\ufffd")"},            // overlong
        {"\"\xED\xA0\x80\"", R"("\ufffd\ufffd\ufffd")"},  // a surrogate in UTF-8
        {"\"\xF5\x80\x80\x80\"", R"("\ufffd\ufffd\ufffd\ufffd")"},
        {"\"\xE2\x82\"", R"("\ufffd\ufffd")"},  // cut short
    };
    for (const auto& c : cases) EXPECT_EQ(ascii_json_text(c.in), c.out) << c.in;
}

// The ASCII form reads back as the same value, for answers as the commands
// write them (accented names and subjects, quotes, control characters,
// characters of every plane).
TEST(AsciiJsonText, ReadsBackAsTheSameValue) {
    std::mt19937 rng(7);
    const char32_t kinds[] = {U'a',    U'ç', U'Ã',  U'"',          U'\\',     U'\n',
                              U'\x01', U'€', U'中', U'\U0001F600', U'\uFFFD', U' '};
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int i = 0; i < 300; ++i) {
        std::u32string text;
        for (int k = 0; k < 40; ++k) text += kinds[rng() % std::size(kinds)];
        std::string utf8;
        for (char32_t cp : text) {
            if (cp < 0x80) {
                utf8 += static_cast<char>(cp);
            } else if (cp < 0x800) {
                utf8 += static_cast<char>(0xC0 | (cp >> 6));
                utf8 += static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                utf8 += static_cast<char>(0xE0 | (cp >> 12));
                utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                utf8 += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                utf8 += static_cast<char>(0xF0 | (cp >> 18));
                utf8 += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                utf8 += static_cast<char>(0x80 | (cp & 0x3F));
            }
        }
        list.push_back({{"subject", utf8}, {"uid", i}, {"seen", i % 2 == 0}});
    }
    const std::string text = kelo::json::dump_compact(list);
    const std::string ascii = ascii_json_text(text);
    EXPECT_TRUE(all_ascii(ascii));
    EXPECT_EQ(nlohmann::ordered_json::parse(ascii), list);
    // A text that is ASCII already comes back unchanged.
    EXPECT_EQ(ascii_json_text(ascii), ascii);
}

}  // namespace
