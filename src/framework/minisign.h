#pragma once
// Verification of minisign signatures (Ed25519 over the BLAKE2b-512 digest of
// the file, the "prehashed" form that minisign writes by default), with
// libsodium.
//
// A public key is the text of a minisign public-key file (an untrusted
// comment line, then the key line) or that text in Base64, as the built-in
// configuration carries it; a bare key line is accepted too. A signature is
// the text of a .minisig file, or that text in Base64.
//
// Verifying checks, in order: the key id of the signature is the key's; the
// signature over the file's digest; the global signature over the signature
// and the trusted comment (so the trusted comment cannot be altered). Only a
// verified signature yields its trusted comment.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sodium/crypto_generichash.h>

#include "core/result.h"

namespace kelo::fw {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};         // over the file's BLAKE2b-512 digest
    std::string trusted_comment;                      // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};  // over signature || trusted_comment
};

Result<MinisignKey> parse_minisign_key(std::string_view text);
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// The digest that a prehashed signature covers, computed piece by piece as a
// file is read or downloaded.
class MinisignDigest {
public:
    MinisignDigest();
    void update(std::string_view bytes);
    std::array<std::uint8_t, 64> finish();

private:
    crypto_generichash_state state_;
};

// The trusted comment when `sig` is a valid signature by `key` of the file
// whose digest is `digest`; otherwise a text saying what failed.
Result<std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                                    const std::array<std::uint8_t, 64>& digest);

}  // namespace kelo::fw
