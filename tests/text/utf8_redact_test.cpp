/*
 * Checks two groups of text helpers: those that judge, repair and cut UTF-8, and those that keep
 * credentials out of logged text. The first group works at byte level, so inputs are spelled as
 * escapes and expected results are lengths or replaced sequences. The second compares whole output
 * strings, which pins both what is hidden and what must survive. The groups meet in truncation,
 * where a byte limit must not split a character. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "text/redact.h"
#include "text/utf8.h"

namespace kelo::text {
namespace {

TEST(Utf8, ValidityFollowsTheStandard) {
    // The last two are edges: U+FFFF, a noncharacter that is still valid, and U+10FFFF, the
    // highest code point.
    for (auto good : {"", "ascii only", "ção", "€", "\xF0\x9F\x98\x80", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF"})
        EXPECT_TRUE(is_valid_utf8(good)) << good;
    // In order: a stray continuation byte, two overlong forms of "/", the surrogate U+D800,
    // U+110000 just past the range, two cut sequences, and a byte UTF-8 never uses.
    for (auto bad :
         {"\x80", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3", "a\xE2\x82", "\xFF"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

TEST(Utf8, LossyDecodeReplacesEachMaximalBadSequence) {
    const std::string R = "\xEF\xBF\xBD";
    EXPECT_EQ(utf8_lossy("ok"), "ok");
    // The literal is split because a hex escape takes every hex digit after it, so "b" would join
    // \xFF.
    EXPECT_EQ(utf8_lossy("a\xFF"
                         "b"),
              "a" + R + "b");
    EXPECT_EQ(utf8_lossy("\xE2\x82"), R);  // truncated sequence: one replacement
    EXPECT_EQ(utf8_lossy("\xE2\x82x"), R + "x");
    EXPECT_EQ(utf8_lossy("\xC0\xAF"), R + R);          // overlong: each byte
    // ED may only be followed by 80 to 9F, so it ends alone and the two bytes after it are strays:
    // three replacements.
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), R + R + R);  // surrogate
    EXPECT_EQ(utf8_lossy("\xF0\x9F\x98"), R);
}

TEST(Utf8, PrefixStopsBeforeASplitCharacter) {
    std::string s = std::string(399, 'a') + "é";  // é spans bytes 399 and 400
    EXPECT_EQ(utf8_prefix_length(s, 400), 399u);
    EXPECT_EQ(utf8_prefix_length(s, 401), 401u);
    EXPECT_EQ(utf8_prefix_length("abc", 10), 3u);
    // The first character needs four bytes, so a limit of 3 leaves nothing.
    EXPECT_EQ(utf8_prefix_length("\xF0\x9F\x98\x80z", 3), 0u);
}

TEST(Utf8, IncompleteTail) {
    EXPECT_EQ(utf8_incomplete_tail("abc"), 0u);
    EXPECT_EQ(utf8_incomplete_tail("a\xC3"), 1u);
    EXPECT_EQ(utf8_incomplete_tail("a\xE2\x82"), 2u);
    EXPECT_EQ(utf8_incomplete_tail("a\xE2\x82\xAC"), 0u);
    EXPECT_EQ(utf8_incomplete_tail("\xF0\x9F\x98"), 3u);
}

TEST(Redact, ReplacesCredentialsWhereverTheyAppear) {
    struct Case {
        std::string in, out;
    };
    const std::string X(kRedacted);
    // Neighbours matter as much as secrets: "password" as the value of grant_type stays, as do
    // code=1 and the token counts. The escaped quote must not end the JSON value early, and null
    // gives way to a marker without quotes.
    for (const Case& c : {
             Case{"Authorization: Bearer abc.def-123", "Authorization: " + X},
             Case{"sent bearer eyJhbGciOi", "sent bearer " + X},
             Case{R"({"access_token":"s3cr\"et","user":"ana"})", R"({"access_token":")" + X + R"(","user":"ana"})"},
             Case{R"({"refreshToken": "abc", "expires_in": 3600})",
                  R"({"refreshToken": ")" + X + R"(", "expires_in": 3600})"},
             Case{R"({"password": null})", R"({"password": )" + X + "}"},
             Case{"username=ana&password=p%40ss&grant_type=password",
                  "username=ana&password=" + X + "&grant_type=password"},
             Case{"https://h/cb?code=1&id_token=xyz#f", "https://h/cb?code=1&id_token=" + X + "#f"},
             Case{"client_secret=abc api_key=def X-Api-Key: ghi",
                  "client_secret=" + X + " api_key=" + X + " X-Api-Key: " + X},
             Case{"token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln in text", "token " + X + " in text"},
             Case{R"({"credentials": {"jwt": "a"}})", R"({"credentials": {"jwt": ")" + X + R"("}})"},
             Case{"usage: total_tokens=5, max_tokens: 10", "usage: total_tokens=5, max_tokens: 10"},
         })
        EXPECT_EQ(redact(c.in), c.out) << c.in;
}

TEST(Redact, SensitiveKeys) {
    for (auto k : {"access_token", "refresh_token", "id_token", "token", "jwt", "password", "client_secret", "api_key",
                   "apiKey", "Authorization", "Proxy-Authorization", "Cookie", "accessToken", "code_verifier"})
        EXPECT_TRUE(is_sensitive_key(k)) << k;
    for (auto k : {"user", "tokens", "max_tokens", "token_type", "expires_in", "email", "code"})
        EXPECT_FALSE(is_sensitive_key(k)) << k;
}

TEST(Redact, TruncatesAtACharacterBoundary) {
    EXPECT_EQ(truncate_for_log("short", 10), "short");
    EXPECT_EQ(truncate_for_log("abcdef", 3), "abc [truncado]");
    EXPECT_EQ(truncate_for_log("aé", 2), "a [truncado]");
    // Redaction precedes the cut: the redacted object takes 32 bytes, leaving room for 8 of the
    // x's within 40. Cutting first would have kept 20.
    EXPECT_EQ(redact_body(R"({"token":"abcdefgh"})" + std::string(100, 'x'), 40),
              R"({"token":"[credencial omitida]"})" + std::string(8, 'x') + " [truncado]");
}

TEST(Redact, UrlsLoseQueryAndUserInfo) {
    EXPECT_EQ(url_for_log("https://api.kelo.com.br/app/prepare?message=oi&token=x"),
              "https://api.kelo.com.br/app/prepare");
    EXPECT_EQ(url_for_log("https://u:p@host:8443/a#frag"), "https://[credencial omitida]@host:8443/a");
    EXPECT_EQ(url_for_log("/relative?q"), "/relative");
    // A URL of any length is quoted in part.
    const std::string path(1 << 20, 'p');
    for (const std::string& url : {"https://h/" + path, "https://u:p@h/" + path, "/" + path}) {
        const std::string shown = url_for_log(url + "?token=x");
        // The extra 1 is the space before the marker. The size is exact because the text is ASCII,
        // so no character straddles the limit.
        EXPECT_EQ(shown.size(), kQuotedInputBytes + kTruncated.size() + 1);
        EXPECT_TRUE(shown.ends_with(" [truncado]"));
    }
}

}  // namespace
}  // namespace kelo::text
