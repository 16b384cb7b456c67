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
    for (const auto& c : cases) {
        EXPECT_EQ(ascii_json_text(c.in), c.out) << c.in;
        // The same text handed over in two pieces, cut at every place.
        for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
            std::string out;
            kelo::json::AsciiAppender ascii(out);
            ascii.append(std::string_view(c.in).substr(0, cut));
            ascii.append(std::string_view(c.in).substr(cut));
            ascii.finish();
            EXPECT_EQ(out, c.out) << c.in << " cut at " << cut;
        }
    }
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

// Answers written in ASCII at once are the bytes the ASCII pass makes of
// their compact text: a table of strings of every kind (not well-formed
// UTF-8 among them, in values and keys) inside the shape of an opened
// message.
TEST(AsciiJsonText, DumpAsciiWritesWhatTheAsciiPassMakesOfTheCompactText) {
    const std::string texts[] = {
        "",
        "plain",
        "Relatório de ação — revisão",
        "\"aspas\" e \\barra\\ / barra",
        std::string("NUL\0no meio", 12),
        "linha\r\nquebra\ttab\x01\x1f\x7f",
        "€ 1.234,56 · 中文 · \xF0\x9F\x93\x8E anexo \xF4\x8F\xBF\xBF",
        "\xE2\x80\xA8 separadores \xE2\x80\xA9 \xEF\xBB\xBF",
        "cortado \xC3",
        "\xC0\xAF longo demais, \xED\xA0\x80 metade de um par, \xF5\x80\x80\x80, \xE2\x82 curto",
        "\xFF\xFE\x80\xBF soltos",
    };
    for (const auto& t : texts) {
        nlohmann::ordered_json message = {
            {"summary", {{"uid", 7}, {"subject", t}, {"from", {{"name", t}, {"email", "a@b.c"}}}, {"seen", true}}},
            {"to", nlohmann::ordered_json::array({{{"name", t}, {"email", "c@d.e"}}})},
            {"text", t + "\n" + t},
            {"html", nullptr},
            {"size", 1234567890123ull},
            {"ratio", -0.5},
            {t, t}};
        EXPECT_EQ(kelo::json::dump_ascii(message), ascii_json_text(kelo::json::dump_compact(message))) << t;
    }
    // A long body with a character of every plane here and there.
    std::string body;
    for (int i = 0; i < 200000; ++i) body += i % 97 == 0 ? "ç\xF0\x9F\x98\x80\r\n" : "linha ";
    nlohmann::ordered_json big = {{"text", body}, {"html", "<p>" + body + "</p>"}};
    EXPECT_TRUE(kelo::json::dump_ascii(big) == ascii_json_text(kelo::json::dump_compact(big)));
}

}  // namespace
