#pragma once
// Model answers as the window tests and the demo script them: a text with
// visual blocks, streamed in small pieces so that the page shows it grow.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "fakes/openai_fake.h"

namespace kelo::test {

// A visual block as the model writes it: a "kelo-block" fence around the
// block's JSON, ending in a line break.
std::string block_fence(const nlohmann::json& block);

// An answer of `text` cut into pieces of `piece_bytes` bytes (at least one),
// never inside a UTF-8 character.
FakeAnswer streamed_text(std::string_view text, std::size_t piece_bytes = 24);

// A long answer of about `bytes` bytes as a model writes it: numbered
// paragraphs of Portuguese words drawn from a fixed seed, a list and a KPI
// block now and then, no paragraph twice. `chars` gets its length in
// characters (all in the first plane, so the page counts the same).
std::string long_answer(std::size_t bytes, std::size_t& chars);

}  // namespace kelo::test
