#pragma once
// The providers' API keys in the credential store: one entry per provider
// type of the two catalogues, under one service; a key is never written to a
// settings file.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/credential_store.h"

namespace kelo::providers {

inline constexpr std::string_view kProviderKeyService = "kelo-client-provider";

// The key stored for `type`, or none. Fails for a type neither catalogue
// knows, and with the store's failure.
Result<std::optional<std::string>> read_api_key(std::string_view type, platform::CredentialStore& store);

// Stores `key` for `type`; a blank key (spaces, tabs, line breaks) removes
// the stored one. Fails like read_api_key.
Result<void> store_api_key(std::string_view type, const std::string& key, platform::CredentialStore& store);

}  // namespace kelo::providers
