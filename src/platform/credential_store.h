#pragma once
// The operating system's credential store: secrets (passwords, tokens, client
// secrets) kept per service name and account. Secrets never appear in a log
// line or an error text; there is no plain-text fallback.
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace kelo::platform {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The secret of (service, account); none when there is no such entry.
    virtual Result<std::optional<std::string>> get(const std::string& service, const std::string& account) = 0;
    // Creates or replaces the entry.
    virtual Result<void> set(const std::string& service, const std::string& account, const std::string& secret) = 0;
    // Deletes the entry; an absent entry is no failure.
    virtual Result<void> remove(const std::string& service, const std::string& account) = 0;
    // Whether the store can be reached now.
    virtual bool available() = 0;
};

// The Secret Service of the desktop session (GNOME Keyring, KWallet, ...),
// through libsecret. Entries go to the default collection, labelled
// "<service>/<account>". When no Secret Service runs, available() is false
// and every call fails with a text that says so.
std::shared_ptr<CredentialStore> make_secret_service_store();

// An in-memory store for tests. With `available` false it behaves like a
// system without a Secret Service: every call fails.
std::shared_ptr<CredentialStore> make_memory_credential_store(bool available = true);

// The text of the failures when no credential store can be reached.
extern const char* const kCredentialStoreUnavailable;

}  // namespace kelo::platform
