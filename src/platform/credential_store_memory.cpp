#include <map>
#include <mutex>
#include <utility>

#include "platform/credential_store.h"

namespace kelo::platform {
namespace {

class MemoryCredentialStore final : public CredentialStore {
public:
    explicit MemoryCredentialStore(bool available) : available_(available) {}

    Result<std::optional<std::string>> get(const std::string& service, const std::string& account) override {
        if (!available_) return fail(kCredentialStoreUnavailable);
        std::lock_guard lk(mu_);
        auto it = entries_.find({service, account});
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }

    Result<void> set(const std::string& service, const std::string& account, const std::string& secret) override {
        if (!available_) return fail(kCredentialStoreUnavailable);
        std::lock_guard lk(mu_);
        entries_[{service, account}] = secret;
        return {};
    }

    Result<void> remove(const std::string& service, const std::string& account) override {
        if (!available_) return fail(kCredentialStoreUnavailable);
        std::lock_guard lk(mu_);
        entries_.erase({service, account});
        return {};
    }

    bool available() override { return available_; }

private:
    const bool available_;
    std::mutex mu_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_memory_credential_store(bool available) {
    return std::make_shared<MemoryCredentialStore>(available);
}

}  // namespace kelo::platform
