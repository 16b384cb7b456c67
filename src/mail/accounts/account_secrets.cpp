/*
 * Keeps each account's secret in the credential store, either whole in the main entry or in pieces
 * described by a header there. Storing writes the pieces first, then the main entry, and then
 * clears the pieces of the previous secret. Reading goes the other way, from the main entry to the
 * pieces, and checks the joined text against the header's digest. Store, read and delete share one
 * mutex per account id, and the helpers that touch entries expect their caller to hold it.
 */
#include "mail/accounts/account_secrets.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>

#include "text/sha256.h"

namespace kelo::mail {

const char* const kSecretIncomplete = "A autorização no chaveiro está incompleta; reconecte a conta.";
const char* const kSecretTooLarge = "A autorização é grande demais para o chaveiro do sistema.";

namespace {

const std::string kService(kMailSecretService);

// Id "k1", generation 'b' and index 0 give "k1:chunks:v1:b:0". Since ids may not contain ":", such
// a name cannot equal another account's main entry.
std::string piece_name(std::string_view id, char generation, unsigned index) {
    return fmt::format("{}:chunks:v1:{}:{}", id, generation, index);
}

std::string store_failure(const std::string& prefix, const std::string& error) {
    if (error == platform::kCredentialStoreUnavailable) return "Chaveiro do sistema indisponível: " + error;
    return prefix + error;
}

// A missing entry is a success holding none, so callers test `!value` for a failed read and
// `!*value` for an absent entry.
Result<std::optional<std::string>> keyring_get(platform::CredentialStore& store, const std::string& name) {
    auto value = store.get(kService, name);
    if (!value) return fail(store_failure("Não consegui ler a senha no chaveiro do sistema: ", value.error()));
    return value;
}

Result<void> keyring_set(platform::CredentialStore& store, const std::string& name, std::string_view text) {
    auto done = store.set(kService, name, std::string(text));
    if (!done) return fail(store_failure("Não consegui guardar a senha no chaveiro do sistema: ", done.error()));
    return {};
}

void keyring_delete(platform::CredentialStore& store, const std::string& name) { (void)store.remove(kService, name); }

void delete_pieces(platform::CredentialStore& store, std::string_view id, char generation, unsigned count) {
    for (unsigned i = 0; i < count; ++i) keyring_delete(store, piece_name(id, generation, i));
}

// Every piece name either generation can have, except the first `keep` of
// generation `kept`.
void sweep_pieces(platform::CredentialStore& store, std::string_view id, char kept = 0, unsigned keep = 0) {
    // With the default `kept` of 0, which matches neither letter, all 2 x 32 = 64 names are
    // deleted.
    for (char generation : {'a', 'b'})
        for (unsigned i = 0; i < kMaxChunks; ++i)
            if (generation != kept || i >= keep) keyring_delete(store, piece_name(id, generation, i));
}

// `guard` protects only the map and is released on return; the caller then locks the account's own
// mutex. Entries are never erased and each mutex lives on the heap, so the returned reference
// stays valid while other ids are added.
std::mutex& account_lock(std::string_view id) {
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> locks;
    std::lock_guard lock(guard);
    auto it = locks.find(id);
    if (it == locks.end()) it = locks.emplace(std::string(id), std::make_unique<std::mutex>()).first;
    return *it->second;
}

Result<void> check_id(std::string_view id) {
    if (id.empty() || id.find(':') != std::string_view::npos)
        return fail("Identificador de conta de e-mail inválido para o chaveiro.");
    return {};
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// UTF-8 length and UTF-16 size of the character that begins with `lead`; a
// byte that cannot begin a character counts as one unit on its own.
std::pair<std::size_t, std::size_t> char_shape(unsigned char lead) {
    // Characters of four UTF-8 bytes lie above U+FFFF and take a surrogate pair in UTF-16, hence 2
    // units. An "é" begins with 0xC3 and gives {2, 1}.
    if (lead >= 0xF0 && lead < 0xF8) return {4, 2};
    if (lead >= 0xE0 && lead < 0xF0) return {3, 1};
    if (lead >= 0xC0 && lead < 0xE0) return {2, 1};
    return {1, 1};
}

}  // namespace

Result<std::optional<ChunkHeader>> parse_chunk_header(std::string_view value) {
    if (!value.starts_with(kChunkMarker)) return std::optional<ChunkHeader>{};
    std::string_view rest = value.substr(kChunkMarker.size());
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        std::size_t colon = rest.find(':', start);
        // The text after the marker, such as "a:3:" and 64 digits, is cut at every colon. Empty
        // fields are kept, so a stray colon changes the number of fields and is refused below.
        fields.push_back(rest.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (fields.size() != 3) return fail(kSecretIncomplete);
    ChunkHeader header;
    if (fields[0] != "a" && fields[0] != "b") return fail(kSecretIncomplete);
    header.generation = fields[0][0];
    std::string_view count = fields[1];
    if (count.starts_with('+')) count.remove_prefix(1);
    // Two digits at most keep `n` at 99 or less, so the sum cannot overflow before the range
    // check; "+07" is read as 7.
    if (count.empty() || count.size() > 2) return fail(kSecretIncomplete);
    unsigned n = 0;
    for (char c : count) {
        if (c < '0' || c > '9') return fail(kSecretIncomplete);
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n < 1 || n > kMaxChunks) return fail(kSecretIncomplete);
    header.count = n;
    if (fields[2].size() != 64) return fail(kSecretIncomplete);
    for (char c : fields[2])
        if (!is_hex(c)) return fail(kSecretIncomplete);
    header.digest = std::string(fields[2]);
    return header;
}

std::vector<std::string_view> split_secret(std::string_view secret) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0, units = 0, i = 0;
    while (i < secret.size()) {
        auto [bytes, size] = char_shape(static_cast<unsigned char>(secret[i]));
        // A secret that ends in the middle of a character would otherwise move `i` past its end.
        bytes = std::min(bytes, secret.size() - i);
        // The cut falls before the character that does not fit: with 1199 units collected, a
        // 2-unit character would make 1201, so the piece ends at 1199 and the character opens the
        // next one.
        if (units + size > kChunkUnits) {
            pieces.push_back(secret.substr(start, i - start));
            start = i;
            units = 0;
        }
        units += size;
        i += bytes;
    }
    pieces.push_back(secret.substr(start));
    return pieces;
}

Result<std::optional<std::string>> read_account_secret(platform::CredentialStore& store, std::string_view account_id) {
    if (auto ok = check_id(account_id); !ok) return fail(ok.error());
    std::lock_guard lock(account_lock(account_id));
    auto value = keyring_get(store, std::string(account_id));
    // Passes on both a failed read and a missing entry; past this point there is a text to
    // examine.
    if (!value || !*value) return value;
    auto header = parse_chunk_header(**value);
    if (!header) return fail(header.error());
    if (!*header) return value;
    std::string joined;
    for (unsigned i = 0; i < (*header)->count; ++i) {
        auto piece = keyring_get(store, piece_name(account_id, (*header)->generation, i));
        if (!piece) return fail(piece.error());
        if (!*piece) return fail(kSecretIncomplete);
        joined += **piece;
    }
    // Catches pieces that are all present but do not belong together or were altered, which the
    // count alone cannot show.
    if (text::sha256_hex(joined) != (*header)->digest) return fail(kSecretIncomplete);
    return std::optional<std::string>(std::move(joined));
}

Result<void> store_account_secret(platform::CredentialStore& store, std::string_view account_id,
                                  std::string_view secret) {
    if (auto ok = check_id(account_id); !ok) return ok;
    std::lock_guard lock(account_lock(account_id));
    const std::string main_entry(account_id);
    // The old entry is read before anything is written, because its header tells which generation
    // is in use. If it cannot be read, the store stops here rather than risk writing over live
    // pieces.
    auto old = keyring_get(store, main_entry);
    if (!old) return fail(old.error());
    std::optional<ChunkHeader> old_header;
    bool damaged = false;
    if (*old) {
        auto parsed = parse_chunk_header(**old);
        if (parsed)
            old_header = *parsed;
        else
            damaged = true;
    }

    auto pieces = split_secret(secret);
    // Checked before the first write, so an oversized secret leaves the stored one as it was.
    if (pieces.size() > kMaxChunks) return fail(kSecretTooLarge);

    char generation = 0;
    unsigned written = 0;
    if (pieces.size() == 1 && !secret.starts_with(kChunkMarker)) {
        if (auto done = keyring_set(store, main_entry, secret); !done) return done;
    } else {
        // Generation 'a' is followed by 'b'; after 'b', a whole secret, no secret or a damaged
        // header, 'a' is used.
        generation = old_header && old_header->generation == 'a' ? 'b' : 'a';
        // `written` outlives the loop because the cleanup needs it: a failure at index 2 deletes
        // pieces 0 and 1.
        for (; written < pieces.size(); ++written) {
            if (auto done = keyring_set(store, piece_name(account_id, generation, written), pieces[written]); !done) {
                delete_pieces(store, account_id, generation, written);
                return done;
            }
        }
        std::string header =
            fmt::format("{}{}:{}:{}", kChunkMarker, generation, pieces.size(), text::sha256_hex(secret));
        // This single write switches readers to the new pieces. Done before the pieces were
        // complete, it would name a set that cannot be joined.
        if (auto done = keyring_set(store, main_entry, header); !done) {
            delete_pieces(store, account_id, generation, written);
            return done;
        }
    }
    // Only now is the old set unreferenced; deleting it sooner would lose the previous secret if a
    // write above failed.
    if (old_header) delete_pieces(store, account_id, old_header->generation, old_header->count);
    // A damaged header does not say which pieces exist, so every possible name is cleared except
    // those just written. For a secret stored whole, `written` is 0 and nothing is spared.
    if (damaged) sweep_pieces(store, account_id, generation, written);
    return {};
}

void delete_account_secret(platform::CredentialStore& store, std::string_view account_id) {
    if (!check_id(account_id)) return;
    std::lock_guard lock(account_lock(account_id));
    const std::string main_entry(account_id);
    // The pieces go before the main entry, since its header is what records their generation and
    // count. An unreadable header leads to a sweep of all names.
    if (auto value = keyring_get(store, main_entry); value && *value) {
        auto header = parse_chunk_header(**value);
        if (!header)
            sweep_pieces(store, account_id);
        else if (*header)
            delete_pieces(store, account_id, (*header)->generation, (*header)->count);
    }
    keyring_delete(store, main_entry);
}

}  // namespace kelo::mail
