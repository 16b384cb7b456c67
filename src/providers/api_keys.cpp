#include "providers/api_keys.h"

#include <fmt/format.h>

#include "providers/catalogue.h"
#include "text/redact.h"

namespace kelo::providers {

namespace {

Result<void> check_key_type(std::string_view type) {
    if (is_known_provider_type(type)) return {};
    return fail(fmt::format("Tipo de provider desconhecido: {}", text::quote_input(type)));
}

// The store's own text, with the cause named when no keyring can be reached.
std::string key_store_failure(std::string_view what, const std::string& error) {
    if (error == platform::kCredentialStoreUnavailable) return "Chaveiro do sistema indisponível: " + error;
    return fmt::format("Não consegui {} a chave de API no chaveiro ({}).", what, error);
}

}  // namespace

Result<std::optional<std::string>> read_api_key(std::string_view type, platform::CredentialStore& store) {
    if (auto known = check_key_type(type); !known) return fail(known.error());
    auto key = store.get(std::string(kProviderKeyService), std::string(type));
    if (!key) return fail(key_store_failure("ler", key.error()));
    return std::move(*key);
}

Result<void> store_api_key(std::string_view type, const std::string& key, platform::CredentialStore& store) {
    if (auto known = check_key_type(type); !known) return fail(known.error());
    const std::string service(kProviderKeyService), account(type);
    const bool blank = key.find_first_not_of(" \t\r\n") == std::string::npos;
    auto done = blank ? store.remove(service, account) : store.set(service, account, key);
    if (!done) return fail(key_store_failure(blank ? "apagar" : "guardar", done.error()));
    return {};
}

}  // namespace kelo::providers
