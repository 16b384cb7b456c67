#include <fcntl.h>
#include <unistd.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/private_dir.h"
#include "platform/random.h"

namespace kelo::platform {
namespace {

namespace fs = std::filesystem;

std::string os_error(int err) { return std::strerror(err); }

// A real folder (not a link), ours, with no access for group or others.
Result<void> check_private(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail(os_error(errno));
    if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} não é uma pasta", path.string()));
    if (st.st_uid != ::geteuid()) return fail(fmt::format("a pasta {} pertence a outro usuário", path.string()));
    if ((st.st_mode & 077) != 0)
        return fail(fmt::format("a pasta {} pode ser lida por outros usuários", path.string()));
    return {};
}

Result<fs::path> fallback_base() {
    static std::mutex lock;
    static std::optional<fs::path> made;
    std::lock_guard guard(lock);
    if (made) return *made;
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    std::string tmpl = (tmp / "kelo-client-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return fail(os_error(errno));
    made = fs::path(tmpl);
    return *made;
}

std::string random_suffix() {
    static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    auto bytes = random_bytes(6);
    std::string out;
    for (auto b : bytes) out += kAlphabet[b % kAlphabet.size()];
    return out;
}

}  // namespace

Result<void> make_private_subdir(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error(errno));
    return check_private(path);
}

Result<fs::path> private_base_dir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/' && check_private(runtime)) {
        fs::path base = fs::path(runtime) / "kelo-client";
        if (auto ok = make_private_subdir(base); ok) return base;
    }
    auto base = fallback_base();
    if (!base) return base;
    if (auto ok = check_private(*base); !ok) return fail(ok.error());
    return base;
}

Result<fs::path> make_private_dir(std::string_view prefix) {
    auto base = private_base_dir();
    if (!base) return base;
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path dir = *base / fmt::format("{}{}", prefix, random_suffix());
        if (::mkdir(dir.c_str(), 0700) == 0) return dir;
        if (errno != EEXIST) return fail(os_error(errno));
    }
    return fail(os_error(EEXIST));
}

Result<fs::path> fixed_private_dir(std::string_view name) {
    auto base = private_base_dir();
    if (!base) return base;
    fs::path dir = *base / std::string(name);
    if (auto ok = make_private_subdir(dir); !ok) return fail(ok.error());
    return dir;
}

Result<void> write_new_private_file(const fs::path& path, std::string_view data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(os_error(errno));
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return fail(os_error(err));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    if (::close(fd) != 0) return fail(os_error(errno));
    return {};
}

PrivateDir::~PrivateDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);  // remove_all does not follow links inside
}

Result<PrivateDir> make_private_run_dir(std::string_view prefix) {
    auto dir = make_private_dir(prefix);
    if (!dir) return fail(dir.error());
    return PrivateDir(std::move(*dir));
}

}  // namespace kelo::platform
