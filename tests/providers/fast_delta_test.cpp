// The fast text-delta readers against the full JSON parse: whatever a fast
// reader accepts, the full parse must read as the same values, and a stream
// decoded through the fast readers must give the same events and answer as
// the same stream decoded by the full parse alone.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "providers/anthropic.h"
#include "providers/fast_delta.h"
#include "providers/json_read.h"
#include "providers/ollama.h"
#include "providers/openai_wire.h"

namespace kelo::providers {
namespace {

using fast_delta::ChatChunk;
using fast_delta::OllamaLine;

// What the full parse reads from a payload, in the fast readers' terms;
// nothing when the payload is not a plain text delta for the stream state.

std::optional<std::string> full_anthropic(std::string_view data) {
    auto v = parse_json(data);
    if (!v) return std::nullopt;
    const auto* type = string_member(*v, "type");
    const auto* delta = member(*v, "delta");
    if (!type || *type != "content_block_delta" || !delta) return std::nullopt;
    const auto* delta_type = string_member(*delta, "type");
    const auto* text = string_member(*delta, "text");
    if (!delta_type || *delta_type != "text_delta" || !text) return std::nullopt;
    return *text;
}

std::optional<ChatChunk> full_openai(std::string_view data) {
    auto v = parse_json(data);
    if (!v || !v->is_object()) return std::nullopt;
    if (const auto* error = member(*v, "error"); error && !error->is_null()) return std::nullopt;
    ChatChunk c;
    if (const auto* usage = member(*v, "usage")) {
        if (!usage->is_null()) return std::nullopt;
        c.usage_null = true;
    }
    const auto* choices = member(*v, "choices");
    if (!choices || !choices->is_array() || choices->empty()) return std::nullopt;
    const auto& choice = (*choices)[0];
    if (const auto* finish = string_member(choice, "finish_reason")) c.finish_reason = *finish;
    const auto* delta = member(choice, "delta");
    if (!delta || member(*delta, "tool_calls")) return std::nullopt;
    if (const auto* content = string_member(*delta, "content")) c.content = *content;
    return c;
}

std::optional<OllamaLine> full_ollama(std::string_view line) {
    auto v = parse_json(line);
    if (!v || !v->is_object()) return std::nullopt;
    if (const auto* error = member(*v, "error"); error && !error->is_null()) return std::nullopt;
    const auto* message = member(*v, "message");
    const auto* done = member(*v, "done");
    if (!message || !done || !done->is_boolean()) return std::nullopt;
    OllamaLine l;
    if (const auto* content = string_member(*message, "content")) l.content = *content;
    l.done = done->get<bool>();
    return l;
}

// ------------------------------------------------------------ payload tables

template <class Reading>
struct Case {
    std::string name;
    std::string payload;
    bool fast;                        // the fast reader takes it
    std::optional<Reading> expected;  // what the full parse reads, if anything
};

// Each case through both readers: the fast reader takes what it should, and
// what it takes, the full parse reads the same way.
template <class Reading, class Fast, class Full>
void check_cases(const std::vector<Case<Reading>>& cases, Fast fast_reader, Full full_reader) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fast = fast_reader(c.payload);
        auto full = full_reader(c.payload);
        EXPECT_EQ(fast.has_value(), c.fast);
        EXPECT_EQ(full, c.expected);
        if (fast) {
            EXPECT_EQ(fast, full);
        }
    }
}

using TextCase = Case<std::string>;

// A content_block_delta event around a JSON string as written on the wire.
std::string anthropic_event(std::string_view json_string) {
    return R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" +
           std::string(json_string) + "}}";
}

// Escapes, surrogates, UTF-8 and string errors, all inside an Anthropic text
// delta; the string rules are shared by the three readers.
std::vector<TextCase> string_cases() {
    auto ok = [](std::string name, std::string js, std::string text) {
        return TextCase{std::move(name), anthropic_event(js), true, std::move(text)};
    };
    auto invalid = [](std::string name, std::string js) {
        return TextCase{std::move(name), anthropic_event(js), false, std::nullopt};
    };
    // Invalid UTF-8: the fast reader leaves the payload to the full parse,
    // which reads it with U+FFFD in place of each bad sequence.
    auto lossy = [](std::string name, std::string js, std::string text) {
        return TextCase{std::move(name), anthropic_event(js), false, std::move(text)};
    };
    const std::string bad = "\xEF\xBF\xBD";
    return {
        ok("plain", R"("Olá, mundo")", "Olá, mundo"),
        ok("empty", R"("")", ""),
        ok("simple escapes", R"("a\"b\\c\/d\be\ff\ng\rh\ti")", "a\"b\\c/d\be\ff\ng\rh\ti"),
        ok("only escapes", R"("\n\n")", "\n\n"),
        ok("unicode escapes", R"("\u00e9\u00C9\u20ac\u0041")", "éÉ€A"),
        ok("escaped nul", R"("a\u0000b")", std::string("a\0b", 3)),
        ok("surrogate pair", R"("\ud83d\ude00!")", "\xF0\x9F\x98\x80!"),
        ok("surrogate pair upper case", R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"),
        ok("highest code point", R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"),
        ok("raw four-byte character", "\"\xF0\x9F\x98\x80\"", "\xF0\x9F\x98\x80"),
        ok("raw DEL byte", "\"a\x7F\"", "a\x7F"),
        invalid("unknown escape", R"("a\x41")"),
        invalid("escaped single quote", R"("\'")"),
        invalid("short unicode escape", R"("\u12")"),
        invalid("non-hex unicode escape", R"("\u12g4")"),
        invalid("lone high surrogate", R"("\ud83d")"),
        invalid("high surrogate then text", R"("\ud83dx")"),
        invalid("high surrogate then non-surrogate", R"("\ud83d\u0041")"),
        invalid("high surrogate then high surrogate", R"("\ud83d\ud83d")"),
        invalid("high surrogate then other escape", R"("\ud83d\n")"),
        invalid("lone low surrogate", R"("\ude00")"),
        invalid("backslash at the end", "\"a\\"),
        invalid("unterminated", "\"abc"),
        invalid("raw line feed", "\"a\nb\""),
        invalid("raw tab", "\"a\tb\""),
        invalid("raw nul", std::string("\"a\0b\"", 5)),
        lossy("invalid UTF-8", "\"\xC3\x28\"", bad + "("),
        lossy("lone continuation byte", "\"\x80\"", bad),
        lossy("overlong form", "\"\xC0\xAF\"", bad + bad),
        lossy("UTF-8 surrogate", "\"\xED\xA0\x80\"", bad + bad + bad),
        lossy("above U+10FFFF", "\"\xF4\x90\x80\x80\"", bad + bad + bad + bad),
        lossy("character cut by the quote", "\"\xC3\"", bad),
        lossy("character cut by an escape", "\"\xC3\\n\"", bad + "\n"),
        invalid("number instead of text", "5"),
        // Long enough to be scanned a word at a time.
        ok("long text", R"("A proposta de integração do módulo financeiro inclui três etapas")",
           "A proposta de integração do módulo financeiro inclui três etapas"),
        ok("long text with escapes", R"("0123456789abcdef\\0123456789\"abcdef\u00e9")",
           "0123456789abcdef\\0123456789\"abcdefé"),
        lossy("invalid UTF-8 in long text", "\"abcdefghijklmnop\xC3\x28qrstuvwxyz012345\"", "abcdefghijklmnop" + bad + "(qrstuvwxyz012345"),
        lossy("lone continuation byte in long text", "\"abcdefghijklmnop\x80qrstuvwxyz012345\"", "abcdefghijklmnop" + bad + "qrstuvwxyz012345"),
        invalid("raw control byte in long text", "\"abcdefghijklmnop\x1Fqrstuvwxyz012345\""),
        invalid("long text cut short", "\"abcdefghijklmnopqrstuvwxyz"),
    };
}

std::vector<TextCase> anthropic_cases() {
    const std::string delta = R"({"type":"text_delta","text":"oi"})";
    auto with = [](std::string name, std::string payload, bool fast, std::optional<std::string> expected) {
        return TextCase{std::move(name), std::move(payload), fast, std::move(expected)};
    };
    return {
        with("as sent", anthropic_event(R"("oi")"), true, "oi"),
        with("whitespace between tokens", " {\"type\" : \"content_block_delta\",\r\n\t\"index\": 12 ,"
                                          "\"delta\":{ \"type\":\"text_delta\" , \"text\" : \"oi\" } } \n",
             true, "oi"),
        with("larger index", R"({"type":"content_block_delta","index":4294967296,"delta":)" + delta + "}", true, "oi"),
        with("index after delta", R"({"type":"content_block_delta","delta":)" + delta + R"(,"index":0})", false, "oi"),
        with("type last", R"({"index":0,"delta":)" + delta + R"(,"type":"content_block_delta"})", false, "oi"),
        with("text before its type", R"({"type":"content_block_delta","index":0,"delta":{"text":"oi","type":"text_delta"}})",
             false, "oi"),
        with("extra field", R"({"type":"content_block_delta","index":0,"delta":)" + delta + R"(,"x":[1]})", false, "oi"),
        with("extra field in the delta",
             R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"oi","x":null}})", false, "oi"),
        with("no index", R"({"type":"content_block_delta","delta":)" + delta + "}", false, "oi"),
        with("duplicate text", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a","text":"b"}})",
             false, "b"),
        with("duplicate type", R"({"type":"content_block_delta","type":"ping","index":0,"delta":)" + delta + "}", false,
             std::nullopt),
        with("escaped type", R"({"type":"content_block\u005fdelta","index":0,"delta":)" + delta + "}", false, "oi"),
        with("negative index", R"({"type":"content_block_delta","index":-1,"delta":)" + delta + "}", false, "oi"),
        with("fractional index", R"({"type":"content_block_delta","index":0.5,"delta":)" + delta + "}", false, "oi"),
        with("index with exponent", R"({"type":"content_block_delta","index":1e2,"delta":)" + delta + "}", false, "oi"),
        with("index with leading zero", R"({"type":"content_block_delta","index":01,"delta":)" + delta + "}", false,
             std::nullopt),
        with("index of 19 digits", R"({"type":"content_block_delta","index":1234567890123456789,"delta":)" + delta + "}",
             false, "oi"),
        with("index out of range", R"({"type":"content_block_delta","index":)" + std::string(400, '9') +
                                       R"(,"delta":)" + delta + "}",
             false, std::nullopt),
        with("index as text", R"({"type":"content_block_delta","index":"0","delta":)" + delta + "}", false, "oi"),
        with("tool input delta",
             R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{}"}})", false,
             std::nullopt),
        with("null text", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":null}})", false,
             std::nullopt),
        with("other event", R"({"type":"message_stop"})", false, std::nullopt),
        with("trailing garbage", anthropic_event(R"("oi")") + "x", false, std::nullopt),
        with("two objects", anthropic_event(R"("oi")") + "{}", false, std::nullopt),
        with("extra closing brace", anthropic_event(R"("oi")") + "}", false, std::nullopt),
        with("cut short", anthropic_event(R"("oi")").substr(0, 60), false, std::nullopt),
        with("byte-order mark", "\xEF\xBB\xBF" + anthropic_event(R"("oi")"), false, "oi"),
        with("array", "[" + anthropic_event(R"("oi")") + "]", false, std::nullopt),
        with("empty", "", false, std::nullopt),
    };
}

TEST(FastDelta, StringsReadLikeTheFullParse) {
    check_cases(string_cases(), fast_delta::anthropic_text, full_anthropic);
}
TEST(FastDelta, AnthropicShapesReadLikeTheFullParse) {
    check_cases(anthropic_cases(), fast_delta::anthropic_text, full_anthropic);
}

TEST(FastDelta, OpenAiShapesReadLikeTheFullParse) {
    const std::string head = R"({"id":"chatcmpl-9","object":"chat.completion.chunk","created":1720000000,"model":"gpt")";
    auto choice = [](std::string delta, std::string rest = R"(,"logprobs":null,"finish_reason":null)") {
        return R"("choices":[{"index":0,"delta":)" + delta + rest + "}]";
    };
    auto text = [](std::string content, bool usage_null = false, std::optional<std::string> finish = std::nullopt) {
        return ChatChunk{std::move(content), std::move(finish), usage_null};
    };
    const std::vector<Case<ChatChunk>> cases = {
        {"as OpenAI sends it",
         head + R"(,"service_tier":"default","system_fingerprint":"fp_1",)" + choice(R"({"content":"Oi"})") +
             R"(,"usage":null,"obfuscation":"x1"})",
         true, text("Oi", true)},
        {"as LM Studio sends it",
         head + R"(,"system_fingerprint":"gpt",)" + choice(R"({"role":"assistant","content":"Oi"})") + "}", true,
         text("Oi")},
        {"choices only", R"({"choices":[{"delta":{"content":"a\nb"}}]})", true, text("a\nb")},
        {"first chunk", head + "," + choice(R"({"role":"assistant","content":"","refusal":null})") + "}", true,
         text("")},
        {"null content", head + "," + choice(R"({"content":null})") + "}", true, text("")},
        {"empty delta with finish reason", head + "," + choice("{}", R"(,"finish_reason":"stop")") + R"(,"usage":null})",
         true, text("", true, "stop")},
        {"null fingerprint", R"({"id":"c","system_fingerprint":null,)" + choice(R"({"content":"x"})") + "}", true,
         text("x")},
        {"whitespace", "{ \"id\" : \"c\" , \"choices\" : [ { \"delta\" : { \"content\" : \"x\" } } ] , \"usage\" : null }",
         true, text("x", true)},
        {"usage figures", R"({"choices":[],"usage":{"prompt_tokens":10,"completion_tokens":9}})", false, std::nullopt},
        {"usage figures beside text", R"({"choices":[{"delta":{"content":"x"}}],"usage":{"prompt_tokens":1}})", false,
         std::nullopt},
        {"tool call fragment",
         R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"f","arguments":""}}]}}]})",
         false, std::nullopt},
        {"error", R"({"error":{"message":"boom"}})", false, std::nullopt},
        {"null error beside text", R"({"error":null,"choices":[{"delta":{"content":"x"}}]})", false, text("x")},
        {"two choices", R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})", false, text("a")},
        {"no delta", R"({"choices":[{"finish_reason":"stop"}]})", false, std::nullopt},
        {"choices before id", R"({"choices":[{"delta":{"content":"x"}}],"id":"c"})", false, text("x")},
        {"content before role", R"({"choices":[{"delta":{"content":"x","role":"assistant"}}]})", false, text("x")},
        {"unknown key", R"({"id":"c","x_extra":{},"choices":[{"delta":{"content":"x"}}]})", false, text("x")},
        {"duplicate content", R"({"choices":[{"delta":{"content":"a","content":"b"}}]})", false, text("b")},
        {"content as number", R"({"choices":[{"delta":{"content":5}}]})", false, text("")},
        {"finish reason as number", R"({"choices":[{"delta":{},"finish_reason":1}]})", false, text("")},
        {"logprobs given", R"({"choices":[{"delta":{"content":"x"},"logprobs":{"content":[]}}]})", false, text("x")},
        {"created as text", R"({"created":"now","choices":[{"delta":{"content":"x"}}]})", false, text("x")},
        {"invalid id", R"({"id":"\q","choices":[{"delta":{"content":"x"}}]})", false, std::nullopt},
        {"invalid UTF-8 in the model name", "{\"model\":\"\xFF\",\"choices\":[{\"delta\":{\"content\":\"x\"}}]}", false,
         text("x")},
        {"trailing comma", R"({"choices":[{"delta":{"content":"x"}}],})", false, std::nullopt},
        {"done marker", "[DONE]", false, std::nullopt},
    };
    check_cases(cases, fast_delta::openai_chunk, full_openai);
}

TEST(FastDelta, OllamaShapesReadLikeTheFullParse) {
    const std::vector<Case<OllamaLine>> cases = {
        {"as sent",
         R"({"model":"llama3","created_at":"2024-01-01T00:00:00Z",)"
         R"("message":{"role":"assistant","content":"Oi\u00e9"},"done":false})",
         true, OllamaLine{"Oié", false}},
        {"with images", R"({"model":"m","message":{"role":"assistant","content":"x","images":null},"done":false})", true,
         OllamaLine{"x", false}},
        {"short closing line", R"({"message":{"content":""},"done":true})", true, OllamaLine{"", true}},
        {"closing line with figures",
         R"({"model":"m","message":{"role":"assistant","content":""},"done_reason":"stop","done":true,"total_duration":5})",
         false, OllamaLine{"", true}},
        {"done first", R"({"done":false,"message":{"content":"x"}})", false, OllamaLine{"x", false}},
        {"no done", R"({"message":{"content":"x"}})", false, std::nullopt},
        {"done as text", R"({"message":{"content":"x"},"done":"false"})", false, std::nullopt},
        {"tool calls", R"({"message":{"role":"assistant","content":"","tool_calls":[{}]},"done":false})", false,
         OllamaLine{"", false}},
        {"thinking", R"({"message":{"role":"assistant","content":"","thinking":"hm"},"done":false})", false,
         OllamaLine{"", false}},
        {"error", R"({"error":"model not found"})", false, std::nullopt},
        {"null content", R"({"message":{"content":null},"done":false})", false, OllamaLine{"", false}},
        {"uppercase literal", R"({"message":{"content":"x"},"done":False})", false, std::nullopt},
        {"truncated literal", R"({"message":{"content":"x"},"done":fals})", false, std::nullopt},
        {"line with a CR left", "{\"message\":{\"content\":\"x\"},\"done\":false}\r", true, OllamaLine{"x", false}},
    };
    check_cases(cases, fast_delta::ollama_line, full_ollama);
}

// `payload`, and every cut, every deleted byte and every byte replaced or
// inserted from a set of telling bytes.
template <class Check>
void for_each_damaged(const std::string& payload, Check&& check) {
    const std::string bytes = {'"', '\\', 'u', '0', 'a', '9', '}', ']', ',', ':', ' ', '\t', '{', '[', 'n',
                               '\x80', '\xC3', '\x01', '\0'};
    check(payload);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        check(payload.substr(0, i));
        check(payload.substr(0, i) + payload.substr(i + 1));
        for (char b : bytes) {
            std::string replaced = payload;
            replaced[i] = b;
            check(replaced);
            check(payload.substr(0, i) + b + payload.substr(i));
        }
    }
}

// In a payload the fast reader takes, damaged every way: whatever the fast
// reader still accepts, the full parse reads the same way.
template <class Fast, class Full>
void sweep(const std::string& payload, Fast fast_reader, Full full_reader) {
    ASSERT_TRUE(fast_reader(payload));
    for_each_damaged(payload, [&](const std::string& p) {
        if (auto fast = fast_reader(p)) {
            EXPECT_EQ(fast, full_reader(p)) << p;
        }
    });
}

TEST(FastDelta, DamagedPayloadsNeverReadDifferently) {
    sweep(anthropic_event(R"("a\u00e9\ud83d\ude00\"é")"), fast_delta::anthropic_text, full_anthropic);
    sweep(R"({"id":"c","created":17,"choices":[{"index":0,"delta":{"role":"r","content":"\u00e9\n"},)"
          R"("finish_reason":null}],"usage":null})",
          fast_delta::openai_chunk, full_openai);
    sweep(R"({"model":"m","message":{"role":"r","content":"\u00e9\n","images":null},"done":false})",
          fast_delta::ollama_line, full_ollama);
}

// A memo primed with `payload` (as a stream's earlier delta) changes
// nothing: every damaged variant reads with it as without it.
template <class Info, class Read>
void sweep_with_memo(const std::string& payload, Read read) {
    fast_delta::Memo<Info> primed;
    std::string sink;
    ASSERT_TRUE(read(payload, sink, &primed));
    ASSERT_TRUE(primed.layout.valid);
    for_each_damaged(payload, [&](const std::string& p) {
        auto memo = primed;
        std::string with_memo = "antes|", without = "antes|";
        auto a = read(p, with_memo, &memo);
        auto b = read(p, without, static_cast<fast_delta::Memo<Info>*>(nullptr));
        EXPECT_EQ(a, b) << p;
        EXPECT_EQ(with_memo, without) << p;
    });
}

TEST(FastDelta, MemoNeverChangesTheReading) {
    sweep_with_memo<fast_delta::NoInfo>(
        anthropic_event(R"("a\u00e9\"é")"), [](std::string_view p, std::string& out, auto* memo) {
            return fast_delta::append_anthropic_text(p, out, memo) ? std::optional<std::string>("") : std::nullopt;
        });
    sweep_with_memo<fast_delta::ChatChunkInfo>(
        R"({"id":"c","created":17,"model":"m","choices":[{"index":0,"delta":{"role":"r","content":"\u00e9\n"},)"
        R"("finish_reason":null}],"usage":null})",
        [](std::string_view p, std::string& out, auto* memo) -> std::optional<std::string> {
            auto info = fast_delta::append_openai_chunk(p, out, memo);
            if (!info) return std::nullopt;
            return info->finish_reason.value_or("-") + (info->usage_null ? "|null" : "");
        });
    sweep_with_memo<bool>(
        R"({"model":"m","created_at":"2024-01-01T00:00:00Z","message":{"role":"r","content":"é\n"},"done":false})",
        [](std::string_view p, std::string& out, auto* memo) -> std::optional<std::string> {
            auto done = fast_delta::append_ollama_line(p, out, memo);
            if (!done) return std::nullopt;
            return *done ? "done" : "";
        });
}

// ------------------------------------------------------------ whole streams

// The same payload with an unknown key in front: no fast reader takes it,
// and the stream states ignore the key, so it goes through the full parse.
std::string through_full_parse(const std::string& payload) {
    if (payload.empty() || payload.front() != '{') return payload;
    return R"({"zz_unread":0,)" + payload.substr(1);
}

struct Decoded {
    std::vector<StreamEvent> events;
    std::vector<std::optional<std::string>> stops;  // what each payload ended the call with
    Result<ChatResult> result = fail("not finished");
};

// Feeds `payloads` to a new state, as they are or each through the full parse.
template <class MakeState>
Decoded decode(const std::vector<std::string>& payloads, MakeState make, bool full) {
    Decoded d;
    StreamCallback cb = [&](StreamEvent e) { d.events.push_back(std::move(e)); };
    auto state = make(&cb);
    for (const auto& p : payloads) d.stops.push_back(state->on_payload(full ? through_full_parse(p) : p));
    d.result = state->finish();
    return d;
}

void expect_same(const Decoded& fast, const Decoded& full) {
    EXPECT_EQ(fast.events, full.events);
    EXPECT_EQ(fast.stops, full.stops);
    ASSERT_EQ(fast.result.has_value(), full.result.has_value());
    if (!fast.result) {
        EXPECT_EQ(fast.result.error(), full.result.error());
        return;
    }
    EXPECT_EQ(fast.result->text, full.result->text);
    EXPECT_EQ(fast.result->tool_calls, full.result->tool_calls);
    EXPECT_EQ(fast.result->stop_reason, full.result->stop_reason);
    EXPECT_EQ(fast.result->usage, full.result->usage);
}

// The stream through the fast readers and through the full parse alone:
// the same events, the same answers to each payload, the same result.
// `taken` is how many of the payloads the fast reader takes.
template <class MakeState, class Fast>
void check_stream(const std::vector<std::string>& payloads, MakeState make, Fast fast_reader, std::size_t taken) {
    std::size_t took = 0;
    for (const auto& p : payloads) {
        took += fast_reader(p).has_value();
        EXPECT_FALSE(fast_reader(through_full_parse(p))) << p;
    }
    EXPECT_EQ(took, taken);
    auto fast = decode(payloads, make, false);
    auto full = decode(payloads, make, true);
    expect_same(fast, full);
    EXPECT_FALSE(fast.events.empty());
}

std::string chat_chunk(std::string_view delta, std::string_view finish = "null") {
    return fmt::format(R"({{"id":"c","object":"chat.completion.chunk","choices":[{{"index":0,"delta":{},)"
                       R"("finish_reason":{}}}],"usage":null}})",
                       delta, finish);
}

TEST(FastDelta, StreamsDecodeLikeTheFullParse) {
    {
        SCOPED_TRACE("Anthropic");
        check_stream(
            {R"({"type":"message_start","message":{"usage":{"input_tokens":7,"output_tokens":1}}})",
             R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
             anthropic_event(R"("Ol\u00e1 ")"), anthropic_event(R"("")"), anthropic_event(R"("\ud83d\ude00\n\"x\"")"),
             R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t1","name":"f"}})",
             R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{}"}})",
             anthropic_event(R"("fim")"),
             R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":12}})",
             R"({"type":"message_stop"})"},
            [](const StreamCallback* cb) { return std::make_unique<AnthropicStreamState>(cb); },
            fast_delta::anthropic_text, 4);
    }
    const std::vector<std::string> chat = {
        chat_chunk(R"({"role":"assistant","content":""})"),
        chat_chunk(R"({"content":"Ol\u00e1 "})"),
        chat_chunk(R"({"tool_calls":[{"index":0,"id":"k","function":{"name":"f","arguments":"{}"}}]})"),
        chat_chunk(R"({"content":"\ud83d\ude00"})", R"("tool_calls")"),
        R"({"id":"c","choices":[],"usage":{"prompt_tokens":4,"completion_tokens":6}})",
        chat_chunk(R"({"content":"!"})"),
        "[DONE]"};
    for (bool text_only : {false, true}) {
        SCOPED_TRACE(text_only ? "LM Studio" : "OpenAI");
        check_stream(
            chat,
            [&](const StreamCallback* cb) {
                return std::make_unique<OpenAiStreamState>(text_only ? "LM Studio" : "OpenAI", cb, text_only);
            },
            fast_delta::openai_chunk, 4);
    }
    {
        SCOPED_TRACE("Ollama");
        check_stream({R"({"model":"m","message":{"role":"assistant","content":"Ol\u00e1"},"done":false})",
                      R"({"model":"m","message":{"role":"assistant","content":""},"done":false})",
                      R"({"model":"m","message":{"role":"assistant","content":"\ud83d\ude00\n"},"done":false})",
                      R"({"model":"m","message":{"role":"assistant","content":"!"},"done":true})"},
                     [](const StreamCallback* cb) { return std::make_unique<OllamaStreamState>(cb); },
                     fast_delta::ollama_line, 4);
    }
}

}  // namespace
}  // namespace kelo::providers
