/*
 * Picks a warning from the id's text alone, without asking the server; the first matching test
 * decides, so the primary-calendar text wins.
 */
#include "calendar/choice_warning.h"

#include "text/ascii.h"

namespace kelo::calendar {

std::optional<std::string> calendar_choice_warning(std::string_view calendar_id, std::string_view email) {
    if (text::iequals_ascii(calendar_id, email))
        return "A agenda principal mistura o pessoal com o Kelo. Escolha ou crie uma agenda só para o Kelo.";
    // Unlike the e-mail test, case counts here: "classroom123" warns, "Classroom123" does not.
    if (calendar_id.starts_with("classroom"))
        return "Agendas do Google Sala de Aula são compartilhadas com a turma. Escolha ou crie uma agenda só para o "
               "Kelo.";
    return std::nullopt;
}

}  // namespace kelo::calendar
