/*
 * Turns a session failure into text, preferring the request's error excerpt.
 */
#include "session/error.h"

#include "session/backend.h"

namespace kelo::session {

std::string session_error_text(const SessionError& error) {
    return error.request ? error_excerpt(*error.request) : error.text;
}

}  // namespace kelo::session
