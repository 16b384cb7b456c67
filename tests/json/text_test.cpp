// JSON text reading and writing: the grammar the text reader enforces, the
// positions in its errors, and the escapes of the writer.
#include "json/json.h"
#include "json/lookup.h"
#include "json/text_writer.h"
#include "model/mail_message.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace {

namespace json = kelo::json;
using kelo::model::MailAddress;

// Folds success and failure into one string, so a table row needs a single comparison. A refused
// text gives "ERROR: " and the reader's message, which then shows up in the failed expectation.
std::string name_of(std::string_view text) {
    auto r = json::from_text<MailAddress>(text);
    return r ? r->name : "ERROR: " + r.error();
}

TEST(TextReader, StringEscapesAndUnicode) {
    struct Case {
        // Holds JSON source including its quotes, because it is pasted unchanged after the "name"
        // key.
        std::string input;  // the JSON string of "name"
        std::string name;
    };
    const Case cases[] = {
        {R"("plain")", "plain"},
        {R"("a\"b\\c\/d")", "a\"b\\c/d"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("\u00e7\u00E3o")", "ção"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\u0000x")", std::string("\0x", 2)},
        {"\"ação 😀\"", "ação 😀"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(name_of(R"({"name":)" + c.input + R"(,"email":""})"), c.name) << c.input;
    }
}

TEST(TextReader, MalformedTextRefused) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {R"({"name":"a","email":"b"} x)", "trailing characters at line 1 column 25"},
        {R"({"name":"a","email":"b"},)", "trailing characters at line 1 column 24"},
        {R"({"name":"a","email":"b",})", "trailing comma at line 1 column 24"},
        {R"({"name":"a" "email":"b"})", "expected `,` or `}` at line 1 column 12"},
        {R"({"name" "a"})", "expected `:` at line 1 column 8"},
        {R"({name:"a"})", "key must be a string at line 1 column 1"},
        {R"({"name":"a)", "EOF while parsing a string at line 1 column 10"},
        {"{\"name\":\"a\nb\",\"email\":\"\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 10"},
        {"{\"name\":\"\xff\",\"email\":\"\"}", "invalid unicode code point at line 1 column 9"},
        {"{\"name\":\"\xc0\xaf\",\"email\":\"\"}", "invalid unicode code point at line 1 column 9"},
        {"{\"name\":\"\xed\xa0\x80\",\"email\":\"\"}", "invalid unicode code point at line 1 column 9"},
        {R"({"name":"\ud800","email":""})", "lone leading surrogate in hex escape at line 1 column 15"},
        {R"({"name":"\udc00","email":""})", "invalid unicode code point at line 1 column 15"},
        {R"({"name":"\x","email":""})", "invalid escape at line 1 column 11"},
        {R"({"name":"\u12g4","email":""})", "invalid escape at line 1 column 13"},
        {R"({"name":"","email":"","n":01})", "invalid number at line 1 column 27"},
        {R"({"name":"","email":"","n":1.})", "invalid number at line 1 column 28"},
        {R"({"name":"","email":"","n":-})", "invalid number at line 1 column 27"},
        {R"({"name":"","email":"","n":1e})", "invalid number at line 1 column 28"},
        {R"({"name":"","email":"","n":[1,]})", "trailing comma at line 1 column 29"},
        {R"({"name":"","email":"","n":tru})", "expected ident at line 1 column 29"},
        {R"({"name":"","email":"","n":})", "expected value at line 1 column 26"},
        {"\xEF\xBB\xBF{\"name\":\"\",\"email\":\"\"}", "expected value at line 1 column 0"},
        {"{\n  \"name\": \"\",\n  \"email\": 5\n}", "invalid type: integer `5`, expected a string at line 3 column 12"},
    };
    for (const auto& c : cases) {
        auto r = json::from_text<MailAddress>(c.text);
        // The message may be read only once the result is known to be a failure, so this stops the
        // test if a malformed text is accepted.
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

TEST(TextReader, NestingIsBounded) {
    // The arrays sit inside one object, so a depth of 127 makes 128 open levels. They hang on an
    // unknown key, so the limit must also hold while a value is being skipped.
    auto nested = [](int depth) {
        return R"({"name":"","email":"","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    EXPECT_TRUE(json::from_text<MailAddress>(nested(127)));
    // Input this deep must come back as an error instead of exhausting the stack. The test fixes
    // 128 levels as accepted and 100001 as refused, but not where between them the limit lies.
    auto deep = json::from_text<MailAddress>(nested(100000));
    ASSERT_FALSE(deep);
    EXPECT_TRUE(deep.error().starts_with("recursion limit exceeded")) << deep.error();
}

TEST(TextReader, WhiteSpaceAroundTokens) {
    EXPECT_EQ(name_of(" \t\r\n{ \"name\" : \"n\" , \"email\" : \"e\" } \n"), "n");
    EXPECT_EQ(name_of(R"([ "n" , "e" ])"), "n");
}

TEST(TextWriter, EscapesOnlyWhatJsonNeeds) {
    // The length 14 covers the bytes from q to the tab. They include two control characters
    // without a short escape, 0x01 and 0x1f, and five that have one.
    MailAddress a{std::string("q\"b\\s/\x01\x1f\x7f\b\f\n\r\t", 14) + "ção", "e"};
    // The slash and 0x7f must pass through unescaped. The 0x7f stands in an ordinary literal
    // between the raw ones, because a raw string would keep its escape as four characters.
    EXPECT_EQ(json::to_text(a), R"({"name":"q\"b\\s/\u0001\u001f)"
                                "\x7f"
                                R"(\b\f\n\r\tção","email":"e"})");
    // The writer and the ordered value give the same text.
    EXPECT_EQ(json::to_text(a), json::to_ordered(a).dump());
    auto back = json::from_text<MailAddress>(json::to_text(a));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, a);
}

TEST(TextWriter, BrokenUtf8IsRepaired) {
    // The literal is split after \xff because a following b would be read as another hex digit.
    // The stray 0xff becomes one U+FFFD, and the cut-off sequence e2 82 also becomes one, not one
    // per byte. The repair loses the original bytes, so this record would not compare equal after
    // a round trip.
    MailAddress a{
        "a\xff"
        "b\xe2\x82",
        "ok"};
    std::string text = json::to_text(a);
    EXPECT_EQ(text,
              "{\"name\":\"a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\",\"email\":\"ok\"}");
    // With exceptions turned off, parse reports bad JSON as a discarded value, so a failure here
    // is an ordinary failed expectation.
    EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded());
    // The JSON value of the record can always be dumped.
    EXPECT_EQ(json::to_ordered(a).dump(), text);
}

// The size the writer announces is the size it writes (a large text is
// written into a string reserved for it), and the compact text of a value is
// nlohmann's own.
TEST(TextWriter, AnnouncedSizesAndCompactText) {
    // The fourth text has length 15 so that its final zero byte is included. The last two are
    // invalid UTF-8, where the size must count the replacement characters instead of the input
    // bytes.
    const std::string texts[] = {
        "",
        "plain",
        "ação 😀",
        std::string("q\"b\\s/\x01\x1f\x7f\b\f\n\r\t\0", 15),
        "a\xff"
        "b\xe2\x82",
        "\xc0\xaf\xed\xa0\x80",
    };
    nlohmann::ordered_json value = nlohmann::ordered_json::array();
    for (const auto& t : texts) {
        std::string out;
        json::append_string(out, t);
        // The string starts empty, so its size is exactly what append_string added, quotes and
        // escapes included.
        EXPECT_EQ(json::string_text_size(t), out.size()) << t;
        // Each text is used as key and as value, so escaping and repair are compared in both
        // places. The list of pairs becomes an object, with a large negative float, the largest
        // 64-bit unsigned integer and a null beside the text.
        value.push_back({{t, t}, {"n", -1.5e300}, {"i", 18446744073709551615u}, {"b", nullptr}});
    }
    // JSON has no binary type; nlohmann dumps such a value as an object with its bytes and
    // subtype, and dump_compact must do the same.
    value.push_back(nlohmann::ordered_json::binary({1, 2, 255}));
    // An indent of -1 asks for compact text. The replace handler is needed because the default one
    // throws on the invalid texts above.
    EXPECT_EQ(json::dump_compact(value), value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// ---- Features of the record declarations that the shared records of other
// areas use: a second input key, optional keys left out, null as default,
// signed integers, JSON values kept as they are.

struct Sample {
    std::string id;
    std::optional<std::string> name;
    std::string domain;
    std::int64_t created = 0;
    bool archived = false;
    bool suspended = false;
    // Starts as JSON null, so a record read without this key writes "extra":null.
    nlohmann::json extra;

    bool operator==(const Sample&) const = default;
};

// The order of this list sets both the key order of the text and the positions of the array form,
// so moving an entry changes both.
constexpr auto json_record(json::Tag<Sample>) {
    using R = Sample;
    // A name given by also_as is accepted when reading, while the writer uses the first name. A
    // defaulted key may be missing but not null; null_as_default accepts null as well. With
    // omitted_when_empty, an absent optional leaves no key in the output.
    return json::record<R>(
        "Sample", json::field("id", &R::id), json::field("name", &R::name).omitted_when_empty(),
        json::defaulted("domain_context", &R::domain).also_as("domain"), json::defaulted("created_at", &R::created),
        json::defaulted("is_archived", &R::archived).also_as("archived"),
        json::field("suspended", &R::suspended).null_as_default(), json::defaulted("extra", &R::extra));
}

TEST(RecordDeclarations, SecondKeyAndDuplicates) {
    // Uses the second names of two fields and leaves out the rest. The text written below shows
    // the first names, with "name" gone and the other missing keys at their defaults.
    auto a = json::from_value<Sample>(nlohmann::json::parse(R"({"id":"x","domain":"d","archived":true})"));
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->domain, "d");
    EXPECT_TRUE(a->archived);
    EXPECT_EQ(json::to_text(*a),
              R"({"id":"x","domain_context":"d","created_at":0,"is_archived":true,"suspended":false,"extra":null})");

    // Both spellings fill one field, so giving both counts as a duplicate instead of letting one
    // win. The error uses the first name whichever spelling came second.
    auto both = json::from_value<Sample>(nlohmann::json::parse(R"({"id":"x","archived":true,"is_archived":false})"));
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error(), "duplicate field `is_archived`");
    EXPECT_FALSE(json::from_text<Sample>(R"({"id":"x","domain_context":"a","domain":"b"})"));
}

TEST(RecordDeclarations, LeftOutWhenEmpty) {
    // The optional name disappears from the output, but the empty domain is still written: being
    // empty matters only for a field marked omitted_when_empty.
    Sample s{"x", std::nullopt, "", -5, false, false, nullptr};
    EXPECT_EQ(json::to_text(s),
              R"({"id":"x","domain_context":"","created_at":-5,"is_archived":false,"suspended":false,"extra":null})");
    EXPECT_EQ(json::to_value(s).dump(),
              R"({"created_at":-5,"domain_context":"","extra":null,"id":"x","is_archived":false,"suspended":false})");
    // Once set, the name returns to its declared place between "id" and "domain_context".
    s.name = "n";
    EXPECT_EQ(json::to_ordered(s).dump(),
              R"({"id":"x","name":"n","domain_context":"","created_at":-5,"is_archived":false,"suspended":false,)"
              R"("extra":null})");
}

TEST(RecordDeclarations, NullAsDefaultSignedAndRawValues) {
    // -9223372036854775808 is the smallest 64-bit integer. Its magnitude is one more than the
    // largest positive value, so a reader that parsed the digits as signed and then negated them
    // would overflow.
    auto r = json::from_text<Sample>(R"({"id":"x","suspended":null,"created_at":-9223372036854775808,)"
                                     R"("extra":{"b":[1,2.5,"s"],"a":null}})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->suspended);
    EXPECT_EQ(r->created, INT64_MIN);
    // The keys come back as a, b although the input had b first, because nlohmann::json sorts
    // them. The integer and the fraction keep their kinds.
    EXPECT_EQ(r->extra.dump(), R"({"a":null,"b":[1,2.5,"s"]})");
    // An array may end before a null-as-default field.
    EXPECT_TRUE(json::from_text<Sample>(R"(["x",null,"d",1,true])"));

    struct Case {
        std::string text;
        std::string error;
    };
    // The first number is one above the largest i64. 1e3 is a whole number but is written as a
    // float, so it is refused and shown as 1000.0. The null domain is refused because a default
    // stands in for a missing key only.
    const Case refused[] = {
        {R"({"id":"x","created_at":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"id":"x","created_at":1.5})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"id":"x","created_at":1e3})", "invalid type: floating point `1000.0`, expected i64"},
        {R"({"id":"x","domain":null})", "invalid type: null, expected a string"},
        {R"({"id":"x","suspended":"no"})", R"(invalid type: string "no", expected a boolean)"},
    };
    for (const auto& c : refused) {
        auto v = json::from_value<Sample>(nlohmann::json::parse(c.text));
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error(), c.error);
        auto t = json::from_text<Sample>(c.text);
        ASSERT_FALSE(t) << c.text;
        // The text reader adds a position to the message the value reader gives, so only the
        // beginning is compared.
        EXPECT_TRUE(t.error().starts_with(c.error + " at line")) << t.error();
    }
}

TEST(MapValues, TextKeysInAscendingOrderAndRepeatsRefused) {
    using Map = std::map<std::string, std::string>;
    // The input order z, ação, a must not survive: std::map compares bytes, so "a" comes before
    // the longer "ação", and both before "z".
    auto parsed = json::from_text<Map>(R"({"z":"1","ação":"2","a":"3"})");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(json::to_text(*parsed), R"({"a":"3","ação":"2","z":"1"})");
    EXPECT_EQ(json::to_ordered(*parsed).dump(), R"({"a":"3","ação":"2","z":"1"})");
    EXPECT_EQ(*json::from_value<Map>(nlohmann::json::parse(R"({"k":"v"})")), (Map{{"k", "v"}}));

    struct Case {
        std::string text;
        std::string error;
    };
    // An array is refused here although records accept one, since a map has no declared positions
    // to match values to. The wording is checked for the value reader; for text only the refusal
    // is.
    for (const Case& c : {Case{R"({"k":1})", "invalid type: integer `1`, expected a string"},
                          Case{R"(["k"])", "invalid type: sequence, expected a map"},
                          Case{"null", "invalid type: null, expected a map"}}) {
        auto v = json::from_value<Map>(nlohmann::json::parse(c.text));
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error(), c.error);
        EXPECT_FALSE(json::from_text<Map>(c.text)) << c.text;
    }
    // Repeats are tested through text alone, because an nlohmann::json object cannot hold the same
    // key twice and the second "k" would be gone before from_value saw it.
    auto repeated = json::from_text<Map>(R"({"k":"1","k":"2"})");
    ASSERT_FALSE(repeated);
    EXPECT_NE(repeated.error().find("duplicate field `k`"), std::string::npos) << repeated.error();
}

}  // namespace
