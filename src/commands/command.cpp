/*
 * Builds the Portuguese error text for a command whose managed state isn't registered.
 */
#include "commands/command.h"

#include <fmt/format.h>

namespace kelo::commands {

std::string unregistered_state_text(std::string_view type, std::string_view command) {
    return fmt::format("estado `{}` não registrado, pedido pelo comando `{}`", type, command);
}

}  // namespace kelo::commands
