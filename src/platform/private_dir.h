#pragma once
// The per-user private folder for the files of agent runs (working folders,
// answer files, configuration with endpoints, copies of sign-in files):
// $XDG_RUNTIME_DIR/kelo-client when the runtime folder is usable, else one
// folder made with mkdtemp in the temporary folder for this process. Every
// folder here is 0700 and checked for owner and mode before use; every file
// is created exclusively with mode 0600, and no symbolic link is followed.
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace kelo::platform {

// The base folder, created when missing; fails when it exists but is not a
// real folder owned by this user with no access for group or others.
Result<std::filesystem::path> private_base_dir();

// A new folder "<prefix>" + 6 random letters and digits inside the base.
Result<std::filesystem::path> make_private_dir(std::string_view prefix);

// A folder of a fixed name inside the base, made on first use and checked on
// every use (owner, mode 0700, not a link).
Result<std::filesystem::path> fixed_private_dir(std::string_view name);

// Creates the folder `path` (its parent must exist) with mode 0700; an
// existing folder is accepted only when it passes the owner and mode check.
Result<void> make_private_subdir(const std::filesystem::path& path);

// Creates `path` (which must not exist; a link is not followed) with mode
// 0600 and writes `data` to it.
Result<void> write_new_private_file(const std::filesystem::path& path, std::string_view data);

// Removes a folder made here, with everything in it, when dropped.
class PrivateDir {
public:
    explicit PrivateDir(std::filesystem::path path) : path_(std::move(path)) {}
    ~PrivateDir();
    PrivateDir(PrivateDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    PrivateDir& operator=(PrivateDir&&) = delete;
    PrivateDir(const PrivateDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// make_private_dir() wrapped so it is removed when dropped.
Result<PrivateDir> make_private_run_dir(std::string_view prefix);

}  // namespace kelo::platform
