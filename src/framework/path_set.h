#pragma once
// A thread-safe set of file paths, compared in their lexically normal form
// ("/a/./b" is "/a/b").
#include <filesystem>
#include <mutex>
#include <set>

namespace kelo::fw {

class PathSet {
public:
    void add(const std::filesystem::path& p) {
        std::lock_guard lk(mu_);
        paths_.insert(p.lexically_normal());
    }
    bool contains(const std::filesystem::path& p) const {
        std::lock_guard lk(mu_);
        return paths_.count(p.lexically_normal()) > 0;
    }

private:
    mutable std::mutex mu_;
    std::set<std::filesystem::path> paths_;
};

}  // namespace kelo::fw
