#pragma once
// What the provider settings know of the command-line agents until their
// runs exist: their names, and the text that says they are not available.
#include <optional>
#include <string>
#include <string_view>

namespace kelo::providers {

// The display name of the catalogue agent with this provider id, or nothing.
std::optional<std::string> agent_name(std::string_view provider_id);

// "O agente {} ainda não está disponível nesta versão do Kelo."
std::string agent_not_available_text(std::string_view provider_id);

}  // namespace kelo::providers
