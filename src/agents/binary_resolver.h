#pragma once
// Finding an agent's executable: the path the user configured, else the
// process-wide cache of earlier searches, else PATH, else the folders that
// the usual installers use. The cache lock is held for one map step only,
// never while folders are searched.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::agents {

// Binary name -> resolved path, for the whole process. Filled only by a
// successful search; a cached path is not checked again.
class BinaryCache {
public:
    std::optional<std::string> lookup(std::string_view binary) const;
    void insert(std::string_view binary, std::string path);
    void remove(std::string_view binary);

private:
    mutable std::mutex lock_;
    std::map<std::string, std::string, std::less<>> paths_;
};

BinaryCache& binary_cache();

// Removes the cached path of each catalogue agent's binary (the provider
// check's forceRefresh).
void forget_catalogue_binaries();

// True for an existing regular file this user may execute (links followed).
bool is_executable_file(const std::filesystem::path& path);

// The install folders searched after PATH, in order: ~/.local/bin,
// ~/.npm-global/bin, $NPM_CONFIG_PREFIX/bin, $NVM_BIN, the bin folders of the
// node versions under ~/.nvm (newest name first), /usr/local/bin, /usr/bin.
// An unset variable contributes nothing.
std::vector<std::filesystem::path> known_install_dirs();

// The first executable `binary` in the folders of PATH, then in the known
// install folders; nothing when none holds one.
std::optional<std::string> find_in_known_dirs(std::string_view binary);

// The executable to run for `binary`. A configured path (trimmed; blank
// counts as none) is used when it names an executable regular file and is
// otherwise "not found" without any search; it is never cached.
std::optional<std::string> resolve_cli_binary(std::string_view binary, const std::optional<std::string>& configured);

}  // namespace kelo::agents
