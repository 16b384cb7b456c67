#include "text/unicode_case.h"

#include <glib.h>

#include "text/utf8.h"

namespace kelo::text {

std::string unicode_lower(std::string_view utf8) {
    std::string valid = is_valid_utf8(utf8) ? std::string(utf8) : utf8_lossy(utf8);
    gchar* lower = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
    std::string out = lower ? lower : "";
    g_free(lower);
    return out;
}

}  // namespace kelo::text
