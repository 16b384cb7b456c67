#pragma once
// The user's own folders as the desktop names them (the XDG user
// directories of ~/.config/user-dirs.dirs, read through GLib).
#include <filesystem>

namespace kelo::platform {

// The folder where the user keeps what is downloaded or saved from the
// network ("Downloads", "Transferências", as the desktop named it) when it
// is an existing folder, else the home folder. GLib reads the names once per
// process. Never fails.
std::filesystem::path downloads_dir();

}  // namespace kelo::platform
