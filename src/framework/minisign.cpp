/*
 * Turns the text of minisign keys and signatures into fixed-size binary fields, hashes a file in
 * pieces and checks the signatures against that hash. Both parsers first undo an optional Base64
 * wrapping, split the text into lines and decode each payload line at an exact length. A caller
 * feeds the file through the digest object, finishes it once, then passes the result with the
 * parsed key and signature to the verifier. Failures come back as error results with a Portuguese
 * message.
 */
#include "framework/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "text/base64.h"

namespace kelo::fw {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space counts: the prefix length is where the stored comment begins.
constexpr std::string_view kTrusted = "trusted comment: ";

bool init_sodium() {
    // sodium_init returns 1 when the library is already set up, so only a negative value is
    // failure. The static runs it once and keeps the outcome.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// Drops blank lines and a trailing CR, so "a\r\n\nb" gives "a" and "b". The views point into the
// argument's buffer, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// The configured texts may be the file itself or the file in Base64.
std::string file_text(std::string_view text) {
    // Base64 has neither newline nor colon. A bare key line also gets in here, but its decoded
    // bytes lack the comment prefix, so it is returned unchanged.
    if (text.find('\n') == std::string_view::npos && text.find(':') == std::string_view::npos) {
        auto decoded = text::base64_decode(text);
        if (decoded && decoded->starts_with(kUntrusted)) return *decoded;
    }
    return std::string(text);
}

std::optional<std::string> decode_line(std::string_view line, std::size_t size) {
    auto bytes = text::base64_decode(line);
    // The exact size keeps the callers' fixed offsets and copy_to, which reads N bytes unchecked,
    // within bounds.
    if (!bytes || bytes->size() != size) return std::nullopt;
    return bytes;
}

template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, std::string_view from) {
    std::copy_n(reinterpret_cast<const std::uint8_t*>(from.data()), N, out.begin());
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view text) {
    std::string file = file_text(text);
    auto lines = lines_of(file);
    if (!lines.empty() && lines.front().starts_with(kUntrusted)) lines.erase(lines.begin());
    if (lines.size() != 1) return fail("chave pública de atualização inválida");
    // 42 bytes: 2 of algorithm tag, 8 of key id, 32 of public key.
    auto bytes = decode_line(lines.front(), 42);
    if (!bytes || bytes->substr(0, 2) != "Ed") return fail("chave pública de atualização inválida");
    MinisignKey key;
    copy_to(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_to(key.public_key, std::string_view(*bytes).substr(10, 32));
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    std::string file = file_text(text);
    auto lines = lines_of(file);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return fail("assinatura do pacote malformada");
    auto sig = decode_line(lines[1], 74);
    auto global = decode_line(lines[3], 64);
    if (!sig || !global) return fail("assinatura do pacote malformada");
    // Case matters: "ED" marks the prehashed form, while "Ed" signs the file itself and cannot be
    // checked from a digest.
    if (sig->substr(0, 2) != "ED")
        return fail("assinatura do pacote em formato não suportado (use a forma com digest)");
    MinisignSignature out;
    copy_to(out.key_id, std::string_view(*sig).substr(2, 8));
    copy_to(out.signature, std::string_view(*sig).substr(10, 64));
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    copy_to(out.global_signature, *global);
    return out;
}

MinisignDigest::MinisignDigest() {
    init_sodium();
    crypto_generichash_init(&state_, nullptr, 0, 64);
}

void MinisignDigest::update(std::string_view bytes) {
    crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Finalizing uses up the state, so another file needs a new object. The length matches the 64
// given at initialization.
std::array<std::uint8_t, 64> MinisignDigest::finish() {
    std::array<std::uint8_t, 64> out{};
    crypto_generichash_final(&state_, out.data(), out.size());
    return out;
}

Result<std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                                    const std::array<std::uint8_t, 64>& digest) {
    if (!init_sodium()) return fail("a biblioteca de criptografia não pôde ser iniciada");
    // Compared first so that a wrong key gets its own message instead of a signature mismatch.
    if (sig.key_id != key.key_id) return fail("o pacote foi assinado por outra chave");
    if (crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.public_key.data()) != 0)
        return fail("a assinatura do pacote não confere");
    // Rebuilds the signed bytes: the 64 raw signature bytes, then the comment without prefix or
    // line ending.
    std::string signed_part(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    signed_part += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                    key.public_key.data()) != 0)
        return fail("o comentário assinado do pacote não confere");
    return sig.trusted_comment;
}

}  // namespace kelo::fw
