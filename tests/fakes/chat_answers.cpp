#include "fakes/chat_answers.h"

#include <algorithm>

namespace kelo::test {

std::string block_fence(const nlohmann::json& block) { return "```kelo-block\n" + block.dump() + "\n```\n"; }

FakeAnswer streamed_text(std::string_view text, std::size_t piece_bytes) {
    const std::size_t piece = std::max<std::size_t>(1, piece_bytes);
    FakeAnswer a;
    a.deltas.clear();
    for (std::size_t at = 0; at < text.size();) {
        std::size_t n = std::min(piece, text.size() - at);
        // Continuation bytes (10xxxxxx) belong to the character before them.
        while (at + n < text.size() && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) ++n;
        a.deltas.emplace_back(text.substr(at, n));
        at += n;
    }
    return a;
}

}  // namespace kelo::test
