#include <fcntl.h>
#include <unistd.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/atomic_file.h"

namespace kelo::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempInfix = ".tmp-";
constexpr std::size_t kTempRandom = 6;  // the XXXXXX of mkostemp

std::string write_error(const fs::path& path, int err) {
    return fmt::format("Não foi possível gravar o arquivo \"{}\": {}.", path.string(), std::strerror(err));
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

Result<void> write_file_atomic(const fs::path& path, std::string_view data, unsigned mode) {
    return write_file_atomic_from(
        path, [&](const FileChunkWriter& put) { return put(data); }, mode);
}

Result<void> write_file_atomic_from(const fs::path& path, const std::function<bool(const FileChunkWriter&)>& produce,
                                    unsigned mode) {
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    std::string tmpl =
        (dir / (path.filename().string() + std::string(kTempInfix) + std::string(kTempRandom, 'X'))).string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return fail(write_error(path, errno));

    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        return fail(write_error(path, err));
    };
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return abandon(errno);
    int write_errno = 0;
    const bool made = produce([&](std::string_view data) {
        if (write_all(fd, data)) return true;
        write_errno = errno;
        return false;
    });
    if (!made) return abandon(write_errno ? write_errno : EIO);
    if (::fsync(fd) != 0) return abandon(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return fail(write_error(path, err));
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return fail(write_error(path, err));
    }
    // Make the rename itself durable.
    if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

void remove_stale_temporaries(const fs::path& path) {
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    const std::string prefix = path.filename().string() + std::string(kTempInfix);
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() == prefix.size() + kTempRandom && name.starts_with(prefix) && it->is_regular_file(ec))
            ::unlink(it->path().c_str());
    }
}

}  // namespace kelo::platform
