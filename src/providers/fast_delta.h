#pragma once
// Fast readers for the payloads that make up almost all of a streamed
// answer: the text deltas. Each reader scans the bytes of one payload and
// accepts only the shape it knows completely: an object whose keys come in
// the vendor's order, each at most once, every value of the expected kind,
// JSON whitespace between tokens and nothing after the object. For anything
// else (tool calls, usage figures, errors, other keys, other key orders,
// invalid JSON) a reader returns nothing and the caller reads the payload
// with the full JSON parser. What a reader accepts, the full parser reads as
// the same values.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelo::providers::fast_delta {

// Each reader appends the text it found to `out`; when it does not accept
// the payload, `out` is left as it was.
//
// A memo keeps the layout of the last payload a reader accepted: its bytes
// and where the strings lie whose values are ignored or taken as the text.
// The next payload that has the same bytes around other strings (nearly
// every delta of a stream) is read by comparing those bytes, without
// matching keys again, and has the same other values. One memo per stream.
struct Layout {
    struct Hole {
        std::uint32_t begin = 0, end = 0;  // the string's quotes, end one past the closing one
        bool text = false;                 // the string is the text
    };
    std::string bytes;
    std::array<Hole, 8> holes{};
    std::size_t count = 0;
    bool valid = false;
};
template <class Info>
struct Memo {
    Layout layout;
    Info info{};
    // Where the text string (its quotes included) lay in the payload read
    // last, when the reader took it and it had one.
    bool text_known = false;
    std::uint32_t text_begin = 0, text_end = 0;
};
struct NoInfo {};

// {"type":"content_block_delta","index":N,"delta":{"type":"text_delta","text":S}}:
// the text S.
bool append_anthropic_text(std::string_view data, std::string& out, Memo<NoInfo>* memo = nullptr);
std::optional<std::string> anthropic_text(std::string_view data);

// A chat-completions chunk with one choice whose delta carries at most a
// role and a text: {"id"?,"object"?,"created"?,"model"?,"service_tier"?,
// "system_fingerprint"?,"choices":[{"index"?,"delta":{"role"?,"content"?,
// "refusal"?:null},"logprobs"?:null,"finish_reason"?}],"usage"?:null,
// "obfuscation"?}.
struct ChatChunkInfo {
    std::optional<std::string> finish_reason;  // when it is a string
    bool usage_null = false;                   // the chunk had "usage":null
};
// Appends the delta's text (null or absent: nothing).
std::optional<ChatChunkInfo> append_openai_chunk(std::string_view data, std::string& content,
                                                Memo<ChatChunkInfo>* memo = nullptr);
struct ChatChunk {
    std::string content;
    std::optional<std::string> finish_reason;
    bool usage_null = false;
    bool operator==(const ChatChunk&) const = default;
};
std::optional<ChatChunk> openai_chunk(std::string_view data);

// {"model"?,"created_at"?,"message":{"role"?,"content":S,"images"?:null},"done":B}
// Appends S; answers B.
std::optional<bool> append_ollama_line(std::string_view line, std::string& content, Memo<bool>* memo = nullptr);
struct OllamaLine {
    std::string content;
    bool done = false;
    bool operator==(const OllamaLine&) const = default;
};
std::optional<OllamaLine> ollama_line(std::string_view line);

// The JSON string at the start of `at` (no whitespace before it): appends
// its text to `out` and answers its length in bytes, quotes included; 0 (and
// `out` unchanged) when `at` does not start with a valid string.
std::size_t append_json_string(std::string_view at, std::string& out);

}  // namespace kelo::providers::fast_delta
