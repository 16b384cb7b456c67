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
#include <optional>
#include <string>
#include <string_view>

namespace kelo::providers::fast_delta {

// {"type":"content_block_delta","index":N,"delta":{"type":"text_delta","text":S}}:
// the text S.
std::optional<std::string> anthropic_text(std::string_view data);

// A chat-completions chunk with one choice whose delta carries at most a
// role and a text: {"id"?,"object"?,"created"?,"model"?,"service_tier"?,
// "system_fingerprint"?,"choices":[{"index"?,"delta":{"role"?,"content"?,
// "refusal"?:null},"logprobs"?:null,"finish_reason"?}],"usage"?:null,
// "obfuscation"?}.
struct ChatChunk {
    std::string content;                       // the delta's text; null or absent: empty
    std::optional<std::string> finish_reason;  // when it is a string
    bool usage_null = false;                   // the chunk had "usage":null
    bool operator==(const ChatChunk&) const = default;
};
std::optional<ChatChunk> openai_chunk(std::string_view data);

// {"model"?,"created_at"?,"message":{"role"?,"content":S,"images"?:null},"done":B}
struct OllamaLine {
    std::string content;
    bool done = false;
    bool operator==(const OllamaLine&) const = default;
};
std::optional<OllamaLine> ollama_line(std::string_view line);

}  // namespace kelo::providers::fast_delta
