/*
 * Turns a failed remote-calendar call into the Portuguese sentence shown to the user, chosen by
 * the error's kind.
 */
#include "calendar/source_error.h"

namespace kelo::calendar {

std::string cal_source_error_text(const CalSourceError& error) {
    switch (error.kind) {
        case CalSourceError::Kind::Unauthorized:
            return "A autorização do Google Agenda expirou ou foi revogada. Conecte de novo.";
        case CalSourceError::Kind::NotFound: return "A agenda não foi encontrada no Google.";
        case CalSourceError::Kind::SyncReset: return "O Google pediu para recomeçar a sincronização.";
        case CalSourceError::Kind::Other: break;
    }
    // Outside the switch, so a kind without a case also ends here.
    return error.text;
}

}  // namespace kelo::calendar
