#pragma once
// A streamed answer's bytes through a vendor's decoder, fed in pieces,
// written down as one text: the events (chunk texts joined, other events
// marked), then "#" and how the call ended (the error a payload ended it
// with, or what finish() answered). Chunk events follow the reads, so only
// their joined text is compared.
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "providers/anthropic.h"
#include "providers/ollama.h"
#include "providers/openai_wire.h"
#include "providers/sse_payloads.h"

namespace kelo::providers::stream_test {

enum class Vendor { Anthropic, OpenAi, LmStudio, Ollama };

inline std::unique_ptr<PayloadHandler> stream_handler(Vendor v, const StreamCallback* cb) {
    switch (v) {
        case Vendor::Anthropic: return std::make_unique<AnthropicStreamState>(cb);
        case Vendor::OpenAi: return std::make_unique<OpenAiStreamState>("OpenAI", cb, false);
        case Vendor::LmStudio: return std::make_unique<OpenAiStreamState>("LM Studio", cb, true);
        case Vendor::Ollama: break;
    }
    return std::make_unique<OllamaStreamState>(cb);
}

inline std::string describe(const StreamEvent& e) {
    if (const auto* c = std::get_if<ChunkEvent>(&e)) return c->delta;
    if (const auto* u = std::get_if<UsageEvent>(&e))
        return "[usage " + std::to_string(u->input_tokens) + " " + std::to_string(u->output_tokens) + "]";
    return "[other]";
}

inline std::string describe(const Result<ChatResult>& r) {
    if (!r) return "error: " + r.error();
    std::string out = r->text + "|" + r->stop_reason;
    for (const auto& t : r->tool_calls) out += "|" + t.id + ":" + t.name + ":" + t.input.dump();
    if (r->usage) out += "|" + std::to_string(r->usage->input_tokens) + "/" + std::to_string(r->usage->output_tokens);
    return out;
}

template <class Decoder>
std::string decode_with(Vendor v, std::string_view stream, std::size_t step) {
    std::string out;
    StreamCallback cb = [&](StreamEvent e) { out += describe(e); };
    auto state = stream_handler(v, &cb);
    Decoder d(*state);
    if (step == 0) step = stream.empty() ? 1 : stream.size();
    for (std::size_t i = 0; i < stream.size(); i += step)
        if (auto stop = d.feed(stream.substr(i, step))) return out + "#error: " + *stop;
    // finish() may still send text: the events are read after it.
    std::string end = describe(d.finish());
    return out + "#" + end;
}

// `step` 0: all bytes in one piece.
inline std::string decode_stream(Vendor v, std::string_view stream, std::size_t step) {
    return v == Vendor::Ollama ? decode_with<LineDecoder>(v, stream, step) : decode_with<SseDecoder>(v, stream, step);
}

}  // namespace kelo::providers::stream_test
