#pragma once
// Desktop notifications.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.h"

namespace kelo::platform {

class Notifier {
public:
    virtual ~Notifier() = default;
    // Whether notifications can be shown: on a Linux desktop, whether a
    // notification server answers. There is nothing to ask the user.
    virtual bool permission_granted() = 0;
    // Shows one notification; the texts are shown as plain text.
    virtual Result<void> notify(const std::string& title, const std::string& body) = 0;
};

// The freedesktop notification server through libnotify, as "Kelo Client".
std::shared_ptr<Notifier> make_desktop_notifier();

// Records notifications instead of showing them (tests).
class RecordingNotifier final : public Notifier {
public:
    struct Shown {
        std::string title;
        std::string body;
    };
    bool permission_granted() override { return true; }
    Result<void> notify(const std::string& title, const std::string& body) override {
        std::lock_guard lk(mu_);
        shown_.push_back({title, body});
        return {};
    }
    std::vector<Shown> shown() const {
        std::lock_guard lk(mu_);
        return shown_;
    }

private:
    mutable std::mutex mu_;
    std::vector<Shown> shown_;
};

}  // namespace kelo::platform
