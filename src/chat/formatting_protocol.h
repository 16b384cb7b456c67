#pragma once
// The fixed text joined after every chat turn's system prompt: how the model
// writes ERP data through the back end's MCP tools, and how it answers with
// the typed visual blocks ("kelo-block" fences) that the page renders.
// Markdown in Brazilian Portuguese; every line ends with CRLF, the last too.
#include <string_view>

namespace kelo::chat {

std::string_view formatting_protocol();

}  // namespace kelo::chat
