/*
 * Finds the executable of a command-line agent and remembers it for the whole process. A
 * configured path settles the outcome alone; otherwise the shared cache is asked, then the PATH
 * folders and the usual install folders are tried in order, and a hit is stored. The first
 * executable regular file wins, so the folder order is the priority. Failed searches are not
 * stored, so an agent installed later can be found by the next call.
 */
#include "agents/binary_resolver.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "agents/texts.h"
#include "model/cli_providers.h"

namespace kelo::agents {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> env_path(const char* name) {
    const char* v = std::getenv(name);
    // An empty value counts as unset; an empty HOME would otherwise give the relative folder
    // .local/bin, which depends on the cwd.
    if (!v || !*v) return std::nullopt;
    return fs::path(v);
}

// bin folders of ~/.nvm/versions/node/<version>, the highest name first.
std::vector<fs::path> nvm_bins(const fs::path& home) {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing: the loop ends and
    // what was gathered so far is used.
    for (fs::directory_iterator it(home / ".nvm/versions/node", ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path() / "bin");
    std::sort(out.begin(), out.end(), std::greater<>());
    return out;
}

std::optional<std::string> first_in(const std::vector<fs::path>& dirs, std::string_view binary) {
    for (auto& dir : dirs) {
        fs::path candidate = dir / std::string(binary);
        if (is_executable_file(candidate)) return candidate.string();
    }
    return std::nullopt;
}

std::vector<fs::path> path_dirs() {
    std::vector<fs::path> out;
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    // Example: "/a::b:/c" gives /a and /c.
    while (!rest.empty()) {
        auto colon = rest.find(':');
        auto dir = rest.substr(0, colon);
        if (!dir.empty() && dir.front() == '/') out.emplace_back(dir);  // a relative entry depends on our cwd
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return out;
}

}  // namespace

std::optional<std::string> BinaryCache::lookup(std::string_view binary) const {
    // The path is copied out while the lock is held, so a later remove cannot touch what the
    // caller got.
    std::lock_guard guard(lock_);
    auto it = paths_.find(binary);
    if (it == paths_.end()) return std::nullopt;
    return it->second;
}

void BinaryCache::insert(std::string_view binary, std::string path) {
    std::lock_guard guard(lock_);
    paths_.insert_or_assign(std::string(binary), std::move(path));
}

void BinaryCache::remove(std::string_view binary) {
    std::lock_guard guard(lock_);
    if (auto it = paths_.find(binary); it != paths_.end()) paths_.erase(it);
}

BinaryCache& binary_cache() {
    static BinaryCache cache;
    return cache;
}

void forget_catalogue_binaries() {
    for (const auto& info : model::CLI_PROVIDERS) binary_cache().remove(info.binary);
}

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    // Folders usually carry the execute bit too, so access alone would accept them.
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<fs::path> known_install_dirs() {
    std::vector<fs::path> dirs;
    auto home = env_path("HOME");
    if (home) {
        dirs.push_back(*home / ".local/bin");
        dirs.push_back(*home / ".npm-global/bin");
    }
    if (auto prefix = env_path("NPM_CONFIG_PREFIX")) dirs.push_back(*prefix / "bin");
    if (auto nvm = env_path("NVM_BIN")) dirs.push_back(*nvm);
    if (home)
        for (auto& bin : nvm_bins(*home)) dirs.push_back(bin);
    dirs.emplace_back("/usr/local/bin");
    dirs.emplace_back("/usr/bin");
    return dirs;
}

std::optional<std::string> find_in_known_dirs(std::string_view binary) {
    // A slash is refused because joining an absolute name to a folder would drop the folder.
    if (binary.empty() || binary.find('/') != std::string_view::npos) return std::nullopt;
    if (auto found = first_in(path_dirs(), binary)) return found;
    return first_in(known_install_dirs(), binary);
}

std::optional<std::string> resolve_cli_binary(std::string_view binary, const std::optional<std::string>& configured) {
    if (configured) {
        std::string path(trim(*configured));
        if (!path.empty()) {
            if (!is_executable_file(path)) return std::nullopt;
            return path;
        }
    }
    // No lock is held between lookup and insert, so two threads may search at once; the later
    // insert replaces the earlier path.
    if (auto cached = binary_cache().lookup(binary)) return cached;
    auto found = find_in_known_dirs(binary);
    if (found) binary_cache().insert(binary, *found);
    return found;
}

}  // namespace kelo::agents
