// The streamed-answer decoders take frames and lines that repeat the one
// before them without splitting or parsing them. For any bytes, cut into
// chunks of sizes taken from the input, a decoder must give what the plain
// readers give when every payload goes to the handler: the same events in
// the same order and the same answer or error.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/event_stream.h"
#include "providers/anthropic.h"
#include "providers/ollama.h"
#include "providers/openai_wire.h"

namespace {

using namespace kelo::providers;

std::string describe(const StreamEvent& e) {
    if (const auto* c = std::get_if<ChunkEvent>(&e)) return c->delta;
    if (const auto* u = std::get_if<UsageEvent>(&e))
        return "[usage " + std::to_string(u->input_tokens) + " " + std::to_string(u->output_tokens) + "]";
    return "[other]";
}

std::string describe(const kelo::Result<ChatResult>& r) {
    if (!r) return "error: " + r.error();
    return r->text + "|" + r->stop_reason + "|" + std::to_string(r->tool_calls.size()) + (r->usage ? "|usage" : "");
}

std::unique_ptr<PayloadHandler> make(int vendor, const StreamCallback* cb) {
    switch (vendor) {
        case 0: return std::make_unique<AnthropicStreamState>(cb);
        case 1: return std::make_unique<OpenAiStreamState>("OpenAI", cb, false);
        case 2: return std::make_unique<OpenAiStreamState>("LM Studio", cb, true);
        default: return std::make_unique<OllamaStreamState>(cb);
    }
}

// Events joined, then the call's end: the error a payload ended it with, or
// what finish() answered (an error either way reads the same).
template <class Decoder>
std::string decoded(int vendor, std::string_view stream, std::size_t step) {
    std::string out;
    StreamCallback cb = [&](StreamEvent e) { out += describe(e); };
    auto state = make(vendor, &cb);
    Decoder d(*state);
    for (std::size_t i = 0; i < stream.size(); i += step)
        if (auto stop = d.feed(stream.substr(i, step))) return out + "#error: " + *stop;
    return out + "#" + describe(d.finish());
}

std::string plain(int vendor, std::string_view stream) {
    std::vector<std::string> payloads;
    if (vendor == 3) {
        kelo::net::LineReader reader;
        if (!reader.feed(stream, payloads)) return "reader failed";
        if (auto last = reader.finish()) payloads.push_back(*last);
    } else {
        kelo::net::EventStreamReader reader;
        std::vector<kelo::net::EventStreamFrame> frames;
        if (!reader.feed(stream, frames)) return "reader failed";
        for (auto& f : frames) payloads.push_back(std::move(f.data));
    }
    std::string out;
    StreamCallback cb = [&](StreamEvent e) { out += describe(e); };
    auto state = make(vendor, &cb);
    for (const auto& p : payloads) {
        if (auto stop = state->on_payload(p)) {
            state->end_of_read();
            return out + "#error: " + *stop;
        }
    }
    state->end_of_read();
    return out + "#" + describe(state->finish());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte picks the vendor, the second the chunk size: 1 to 128
    // bytes, or 64 to 8192 so that whole frames lie in one chunk.
    int vendor = data[0] % 4;
    std::size_t step = data[1] < 128 ? 1u + data[1] : 64u * (data[1] - 127u);
    std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);
    std::string expected = plain(vendor, stream);
    std::string got = vendor == 3 ? decoded<LineDecoder>(vendor, stream, step) : decoded<SseDecoder>(vendor, stream, step);
    if (got != expected) std::abort();
    return 0;
}
