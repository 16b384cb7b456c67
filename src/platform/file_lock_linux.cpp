#include <fcntl.h>
#include <unistd.h>
#include <fmt/format.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/file_lock.h"

namespace kelo::platform {

namespace {

// The descriptor of "<path>.lock", made when missing.
Result<int> open_lock_file(const std::filesystem::path& path) {
    std::filesystem::path lock_path = path;
    lock_path += ".lock";
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(fmt::format("Não foi possível abrir o arquivo de trava \"{}\": {}.", lock_path.string(),
                                std::strerror(errno)));
    return fd;
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::filesystem::path& path, std::chrono::milliseconds limit) {
    auto fd = open_lock_file(path);
    if (!fd) return std::unexpected(std::move(fd.error()));
    FileLock lock(*fd);
    const int held = *fd;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(held, LOCK_EX | LOCK_NB) == 0) return lock;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK)
            return fail(
                fmt::format("Não foi possível travar o arquivo \"{}\": {}.", path.string(), std::strerror(errno)));
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(fmt::format("O arquivo \"{}\" está em uso por outra instância do aplicativo; tente de novo.",
                                    path.string()));
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
    auto fd = open_lock_file(path);
    if (!fd) return std::unexpected(std::move(fd.error()));
    FileLock lock(*fd);
    const int held = *fd;
    for (;;) {
        if (::flock(held, LOCK_EX | LOCK_NB) == 0) return std::optional<FileLock>(std::move(lock));
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::optional<FileLock>();
        return fail(fmt::format("Não foi possível travar o arquivo \"{}\": {}.", path.string(), std::strerror(errno)));
    }
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace kelo::platform
