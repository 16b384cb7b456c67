#include <pwd.h>
#include <unistd.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/data_dir.h"
#include "text/ascii.h"

namespace kelo::platform {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h == '/') return fs::path(h);
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return fs::path(found->pw_dir);
    return std::nullopt;
}

std::string dir_error(const fs::path& dir, int err) {
    return fmt::format("Não foi possível usar a pasta de dados do aplicativo \"{}\": {}.", dir.string(),
                       std::strerror(err));
}

}  // namespace

Result<fs::path> data_dir_path() {
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return fs::path(x) / kAppDirName;
    auto home = home_dir();
    if (!home)
        return fail("Não foi possível encontrar a pasta pessoal do usuário para guardar os dados do aplicativo.");
    return *home / ".local" / "share" / kAppDirName;
}

Result<void> ensure_private_dir(const fs::path& dir) {
    // Walk down from the first existing ancestor, creating each missing level.
    std::vector<fs::path> missing;
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return fail(dir_error(p, ENOTDIR));
            break;
        }
        if (errno != ENOENT) return fail(dir_error(p, errno));
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return fail(dir_error(*it, errno));
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return fail(dir_error(dir, errno));
    if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return fail(dir_error(dir, errno));
    if (::access(dir.c_str(), R_OK | W_OK | X_OK) != 0) return fail(dir_error(dir, errno));
    return {};
}

bool is_native_store(std::string_view name) {
    // Files the native side writes; a new one is added here.
    static constexpr std::string_view kNative[] = {"session.json", "mail.json", "calendar.json", "google.json",
                                                   "conversations.json"};
    // Per-user files: "conversations-<user id>.json".
    static constexpr std::string_view kNativePrefixes[] = {"conversations-"};
    std::string lower = text::to_lower_ascii(name);
    for (auto n : kNative)
        if (lower == n) return true;
    for (auto p : kNativePrefixes)
        if (lower.starts_with(p)) return true;
    return false;
}

Result<fs::path> ensure_data_dir() {
    auto dir = data_dir_path();
    if (!dir) return dir;
    if (auto r = ensure_private_dir(*dir); !r) return fail(r.error());
    return dir;
}

}  // namespace kelo::platform
