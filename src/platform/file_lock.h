#pragma once
// A lock on one file of the data folder that other processes see too: an
// exclusive flock on "<name>.lock" beside the file. Every read-change-write
// of the file holds it, so two running instances of the program never lose
// each other's changes. The lock file itself stays in place.
#include <chrono>
#include <filesystem>
#include <optional>

#include "core/result.h"

namespace kelo::platform {

class FileLock {
public:
    // Waits at most `limit` for the lock of `path`; fails with a user text
    // when another process holds it for longer, or the lock file cannot be
    // opened.
    static Result<FileLock> acquire(const std::filesystem::path& path, std::chrono::milliseconds limit);
    // Takes the lock of `path` without waiting: none when another process
    // holds it; fails with a user text when the lock file cannot be opened
    // or locked.
    static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& path);

    FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();  // releases the lock

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace kelo::platform
