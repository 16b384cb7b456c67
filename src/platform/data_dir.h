#pragma once
// The application's data folder: $XDG_DATA_HOME/com.kelo.client, or
// ~/.local/share/com.kelo.client when XDG_DATA_HOME is unset, empty or not an
// absolute path. The folder is private to the user (0700).
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace kelo::platform {

inline constexpr std::string_view kAppDirName = "com.kelo.client";

// Where the data folder is; nothing is created. Fails only when no home
// folder can be found.
Result<std::filesystem::path> data_dir_path();

// The data folder, created (with missing parents) as 0700 when it does not
// exist yet. Fails with a user text when it cannot be created or is not a
// folder the user can read and write.
Result<std::filesystem::path> ensure_data_dir();

// Creates `dir` and its missing parents with mode 0700; an existing `dir` that
// others may enter is tightened to 0700 (its existing parents are left as
// they are). Checks that the folder can be listed and written.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

// Whether the data-folder file `name` belongs to the native side (the
// session, mail, calendar, Google-client and conversations stores, ...): the
// page's store plugin never reaches these. Letter case is ignored.
bool is_native_store(std::string_view name);

}  // namespace kelo::platform
