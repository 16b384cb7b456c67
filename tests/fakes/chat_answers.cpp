/*
 * Builds the text of scripted model answers and cuts it into deltas. long_answer composes its text
 * with block_fence for the visual blocks, and streamed_text turns a text into a FakeAnswer whose
 * deltas, joined in order, give that text back. No function keeps state between calls.
 */
#include "fakes/chat_answers.h"

#include <algorithm>
#include <iterator>
#include <random>

namespace kelo::test {

std::string block_fence(const nlohmann::json& block) { return "```kelo-block\n" + block.dump() + "\n```\n"; }

FakeAnswer streamed_text(std::string_view text, std::size_t piece_bytes) {
    // A piece size of 0 would leave n at 0 below, and the loop would never advance.
    const std::size_t piece = std::max<std::size_t>(1, piece_bytes);
    FakeAnswer a;
    // Drops whatever deltas a fresh FakeAnswer starts with.
    a.deltas.clear();
    for (std::size_t at = 0; at < text.size();) {
        // For "ação" in pieces of 2, n first ends inside "ç" and then grows to 3.
        std::size_t n = std::min(piece, text.size() - at);
        // Continuation bytes (10xxxxxx) belong to the character before them.
        while (at + n < text.size() && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) ++n;
        a.deltas.emplace_back(text.substr(at, n));
        at += n;
    }
    return a;
}

std::string long_answer(std::size_t bytes, std::size_t& chars) {
    static const char* words[] = {"receita",  "filial",    "ação",     "conciliação",   "estoque", "devolução",
                                  "período",  "São Paulo", "margem",   "inadimplência", "pedido",  "fornecedor",
                                  "previsão", "análise",   "contábil", "notas",         "mês",     "região"};
    std::mt19937 rng(47);
    auto word = [&] { return std::string(words[rng() % std::size(words)]); };
    std::string text;
    for (std::size_t i = 1; text.size() < bytes; ++i) {
        // The block test comes first, so 360, a multiple of both 40 and 9, gives a block and not a
        // list.
        if (i % 40 == 0) {
            text += block_fence({{"type", "kpi_card"},
                                 {"title", "Indicador " + std::to_string(i)},
                                 {"value", word()},
                                 {"trend", "up"}}) +
                    "\n";
        } else if (i % 9 == 0) {
            text += "- " + word() + " " + std::to_string(i) + "\n- " + word() + " de " + word() + "\n\n";
        } else {
            text += "Parágrafo " + std::to_string(i) + ": a " + word() + " da " + word() + " cresceu " +
                    std::to_string(rng() % 97) + "," + std::to_string(rng() % 10) + "% com " + word() + " e " + word() +
                    ".\n\n";
        }
    }
    chars = 0;
    // Counts one per character by skipping continuation bytes: the 6 bytes of "ação" count as 4.
    for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
    return text;
}

}  // namespace kelo::test
