#pragma once
// The one secret of each mail account (a password or an OAuth refresh token)
// in the credential store, service "kelo-client-mail", entry named by the
// account id. A secret longer than one entry holds (1200 UTF-16 units) is cut
// into at most 32 pieces stored under "{id}:chunks:v1:{a|b}:{index}"; the main
// entry then holds a header with the generation letter, the count and the
// SHA-256 of the whole secret. A new set of pieces never overwrites the set the
// header names, so a failed store leaves the previous secret readable.
//
// Every read, store and delete of one account runs under that account's lock,
// so a save and a token refresh of the same account never interleave. Account
// ids must be generated ids: empty ids and ids with ":" are refused.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/credential_store.h"

namespace kelo::mail {

inline constexpr std::string_view kMailSecretService = "kelo-client-mail";
inline constexpr std::string_view kChunkMarker = "kelo-client-mail:chunks:v1:";
inline constexpr std::size_t kChunkUnits = 1200;
inline constexpr std::size_t kMaxChunks = 32;

extern const char* const kSecretIncomplete;  // "A autorização no chaveiro está incompleta; reconecte a conta."
extern const char* const kSecretTooLarge;    // "A autorização é grande demais para o chaveiro do sistema."

struct ChunkHeader {
    char generation = 'a';
    unsigned count = 0;
    std::string digest;  // 64 hexadecimal digits as stored (either case)
};

// None when `value` does not begin with the marker; kSecretIncomplete when it
// does but is no valid header.
Result<std::optional<ChunkHeader>> parse_chunk_header(std::string_view value);

// The secret; none when the account has no main entry.
Result<std::optional<std::string>> read_account_secret(platform::CredentialStore& store, std::string_view account_id);

// Stores `secret`, replacing the previous one. A secret that begins with the
// marker is stored in pieces even when short, so it is never read as a header.
Result<void> store_account_secret(platform::CredentialStore& store, std::string_view account_id,
                                  std::string_view secret);

// Removes the main entry and its pieces; failures are ignored.
void delete_account_secret(platform::CredentialStore& store, std::string_view account_id);

// The pieces `secret` is cut into: at most kChunkUnits UTF-16 units each,
// never inside a character (the empty secret is one empty piece).
std::vector<std::string_view> split_secret(std::string_view secret);

}  // namespace kelo::mail
