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

}  // namespace kelo::test
