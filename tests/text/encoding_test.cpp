#include <chrono>
#include <optional>
#include <gtest/gtest.h>

#include "text/base64.h"
#include "text/charset.h"
#include "text/percent.h"
#include "text/rfc3339.h"

namespace kelo::text {
namespace {

TEST(Base64, KnownVectorsBothAlphabets) {
    struct Case {
        std::string bytes, standard, url_unpadded;
    };
    for (const Case& c : {Case{"", "", ""}, Case{"f", "Zg==", "Zg"}, Case{"fo", "Zm8=", "Zm8"},
                          Case{"foo", "Zm9v", "Zm9v"}, Case{"foobar", "Zm9vYmFy", "Zm9vYmFy"},
                          Case{"\xFB\xFF\xBF", "+/+/", "-_-_"}, Case{std::string("\0\x01", 2), "AAE=", "AAE"}}) {
        EXPECT_EQ(base64_encode(c.bytes), c.standard);
        EXPECT_EQ(base64_encode(c.bytes, Base64Alphabet::Url, false), c.url_unpadded);
        EXPECT_EQ(base64_decode(c.standard), c.bytes) << c.standard;
        EXPECT_EQ(base64_decode(c.url_unpadded, Base64Alphabet::Url), c.bytes) << c.url_unpadded;
    }
}

TEST(Base64, RoundTripsEveryByte) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (std::size_t n = 0; n <= all.size(); n += 37) {
        auto part = all.substr(0, n);
        EXPECT_EQ(base64_decode(base64_encode(part)), part);
        EXPECT_EQ(base64_decode(base64_encode(part, Base64Alphabet::Url), Base64Alphabet::Url), part);
    }
}

TEST(Base64, RejectsMalformedText) {
    for (auto bad : {"Zg=", "Z", "Zm9v!", "Zm 9v", "Zg==Zg==", "=Zg=", "-_-_"}) EXPECT_FALSE(base64_decode(bad)) << bad;
    EXPECT_FALSE(base64_decode("+/+/", Base64Alphabet::Url));
}

TEST(PercentEncoding, SegmentKeepsOnlyUnreserved) {
    EXPECT_EQ(percent_encode_segment("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(percent_encode_segment("a b/c?d#e%f+g&h=i"), "a%20b%2Fc%3Fd%23e%25f%2Bg%26h%3Di");
    EXPECT_EQ(percent_encode_segment("ção"), "%C3%A7%C3%A3o");
    // Dot segments would move the path up; longer runs of dots are names.
    EXPECT_EQ(percent_encode_segment("."), "%2E");
    EXPECT_EQ(percent_encode_segment(".."), "%2E%2E");
    EXPECT_EQ(percent_encode_segment("..."), "...");
    EXPECT_EQ(percent_encode_segment(std::string("\0*", 2)), "%00%2A");
}

TEST(PercentEncoding, FormSerialiserFollowsTheUrlStandard) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {Case{"a b", "a+b"}, Case{"a&b=c", "a%26b%3Dc"}, Case{"*-._", "*-._"}, Case{"~", "%7E"},
                          Case{"+", "%2B"}, Case{"olá", "ol%C3%A1"}, Case{"{\"x\":1}", "%7B%22x%22%3A1%7D"}})
        EXPECT_EQ(form_urlencode(std::string_view(c.in)), c.out) << c.in;
    EXPECT_EQ(form_urlencode(FormPairs{{"username", "a@b.c"}, {"password", "p w&"}, {"empty", ""}}),
              "username=a%40b.c&password=p+w%26&empty=");
}

TEST(PercentEncoding, AppendQueryKeepsWhatIsThere) {
    FormPairs q{{"domain", "vendas"}, {"message", "oi tudo?"}};
    EXPECT_EQ(append_query("https://h/app/prepare", q), "https://h/app/prepare?domain=vendas&message=oi+tudo%3F");
    EXPECT_EQ(append_query("https://h/p?x=1", q), "https://h/p?x=1&domain=vendas&message=oi+tudo%3F");
    EXPECT_EQ(append_query("https://h/p?", q), "https://h/p?domain=vendas&message=oi+tudo%3F");
    EXPECT_EQ(append_query("https://h/p#frag", {{"a", "1"}}), "https://h/p?a=1#frag");
    EXPECT_EQ(append_query("https://h/p", {}), "https://h/p");
}

TEST(PercentEncoding, DecodingAndParsing) {
    EXPECT_EQ(percent_decode("a%20b%2fc%"), "a b/c%");
    EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
    EXPECT_EQ(percent_decode("100%25"), "100%");
    auto pairs = parse_form("code=abc%2B1&state=x+y&&flag&bad=%FF");
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"code", "abc+1"}));
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"state", "x y"}));
    EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"flag", ""}));
    EXPECT_EQ(pairs[3].second, "\xEF\xBF\xBD");
    EXPECT_EQ(parse_form(form_urlencode(FormPairs{{"k", "v & w=+"}})).at(0).second, "v & w=+");
}

TEST(Charset, DecodesNamedCharsetsIntoUtf8) {
    EXPECT_EQ(decode_to_utf8("caf\xE9", "ISO-8859-1"), "café");
    EXPECT_EQ(decode_to_utf8("\x80", "windows-1252"), "€");
    EXPECT_EQ(decode_to_utf8("caf\xC3\xA9", "utf-8"), "café");
    EXPECT_EQ(decode_to_utf8("caf\xC3\xA9", ""), "café");
    EXPECT_EQ(decode_to_utf8("\xEF\xBB\xBF{}", ""), "{}");
    EXPECT_EQ(decode_to_utf8("bad \xFF", "no-such-charset"), "bad \xEF\xBF\xBD");
    EXPECT_EQ(decode_to_utf8(std::string("a\0b\0", 4), "UTF-16LE"), "ab");
}

}  // namespace
}  // namespace kelo::text

TEST(Rfc3339, ReadsStrictlyIntoUtc) {
    using namespace std::chrono;
    const sys_seconds base = sys_days{2024y / March / 10} + 14h + 30min;
    const struct {
        const char* text;
        std::optional<sys_seconds> want;
    } cases[] = {
        {"2024-03-10T14:30:00Z", base},
        {"2024-03-10t14:30:00z", base},
        {"2024-03-10 14:30:00Z", base},
        {"2024-03-10T11:30:00-03:00", base},
        {"2024-03-10T16:00:00+01:30", base},
        {"2024-03-10T14:30:00.999Z", base},
        {"2024-02-29T00:00:00Z", sys_days{2024y / February / 29}},
        {"2016-12-31T23:59:60Z", sys_days{2017y / January / 1}},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-03-10T24:00:00Z", std::nullopt},
        {"2024-03-10T14:30:00", std::nullopt},
        {"2024-03-10T14:30Z", std::nullopt},
        {"2024-03-10T14:30:00.Z", std::nullopt},
        {"2024-03-10T14:30:00+0300", std::nullopt},
        {"2024-03-10T14:30:00+24:00", std::nullopt},
        {"2024-03-10T14:30:00Z ", std::nullopt},
        {"2024-03-10_14:30:00Z", std::nullopt},
        {"24-03-10T14:30:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(kelo::text::read_rfc3339(c.text), c.want) << c.text;
}
