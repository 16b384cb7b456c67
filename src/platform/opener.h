#pragma once
// Opening addresses and files with the desktop's handlers. The address goes
// to the handler as one argument, never through a shell.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.h"

namespace kelo::platform {

class Opener {
public:
    virtual ~Opener() = default;
    // Opens a URL (web, mailto, tel, file, ...) with its default handler.
    virtual Result<void> open_url(const std::string& url) = 0;
    // Shows the file or folder at `path` (absolute) selected in the file
    // manager, or at least opens the folder that holds it.
    virtual Result<void> reveal(const std::string& path) = 0;
};

// GIO's default handlers; reveal through org.freedesktop.FileManager1.
std::shared_ptr<Opener> make_desktop_opener();

// Refuses texts that no handler should get: empty, or holding a control
// character (line breaks, NUL, DEL, ...).
Result<void> check_openable(const std::string& text);

// Records every call instead of opening anything (tests).
class RecordingOpener final : public Opener {
public:
    Result<void> open_url(const std::string& url) override {
        std::lock_guard lk(mu_);
        urls_.push_back(url);
        if (!fail_with_.empty()) return fail(fail_with_);
        return {};
    }
    Result<void> reveal(const std::string& path) override {
        std::lock_guard lk(mu_);
        revealed_.push_back(path);
        if (!fail_with_.empty()) return fail(fail_with_);
        return {};
    }
    // Every later call fails with `text` (empty: calls succeed again).
    void fail_with(std::string text) {
        std::lock_guard lk(mu_);
        fail_with_ = std::move(text);
    }
    std::vector<std::string> urls() const {
        std::lock_guard lk(mu_);
        return urls_;
    }
    std::vector<std::string> revealed() const {
        std::lock_guard lk(mu_);
        return revealed_;
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> urls_;
    std::vector<std::string> revealed_;
    std::string fail_with_;
};

}  // namespace kelo::platform
