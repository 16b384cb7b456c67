#pragma once
// How the files a user attaches to a chat message reach a model provider.
// Each entry of the two provider catalogues names its form.
#include <cstdint>

namespace kelo::model {

enum class AttachmentForm : std::uint8_t {
    Plain,  // one text: text files inline, the others by name only
    Parts,  // one text part per attachment, then the user's text
    Files,  // PDFs and images saved to private files the agent reads itself
};

}  // namespace kelo::model
