#include "platform/user_dirs.h"

#include <glib.h>

#include <system_error>

namespace kelo::platform {

std::filesystem::path downloads_dir() {
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) {
        std::error_code ec;
        if (std::filesystem::is_directory(dir, ec)) return dir;
    }
    return g_get_home_dir();
}

}  // namespace kelo::platform
