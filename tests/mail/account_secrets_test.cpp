/*
 * Checks how an account's secret is cut, stored, read back and deleted, using an in-memory store
 * that can be told to fail. A short secret sits directly under the account id; a long one leaves a
 * header there, with a generation letter, a piece count and a digest, and its pieces under names
 * built from the id, the letter and an index. Reading follows the header to the pieces and reports
 * any mismatch as incomplete. Storing writes the pieces under the other letter first and the
 * header last, so a failure part-way leaves the old secret in force.
 */
#include "mail/accounts/account_secrets.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/credential_store.h"
#include "text/sha256.h"

namespace kelo::mail {
namespace {

// A credential store that keeps its entries in view and fails on request.
class TestStore : public platform::CredentialStore {
public:
    // Keyed by the account name alone; the service name is checked only in get().
    std::map<std::string, std::string> entries;
    // Counted from 0 over `sets`; -1 matches no call.
    int fail_set_at = -1;  // the index of the set() call that fails
    bool unavailable = false;
    // Names that remove() was asked for, whether or not an entry existed. Being a set, it counts a
    // repeated name once.
    std::set<std::string> deleted;
    int sets = 0;

    Result<std::optional<std::string>> get(const std::string& service, const std::string& account) override {
        EXPECT_EQ(service, "kelo-client-mail");
        if (unavailable) return fail(platform::kCredentialStoreUnavailable);
        auto it = entries.find(account);
        // A missing entry is a success with no value, unlike the unavailable store above, which is
        // an error.
        if (it == entries.end()) return std::optional<std::string>{};
        return std::optional<std::string>(it->second);
    }
    Result<void> set(const std::string&, const std::string& account, const std::string& secret) override {
        // The counter moves on even when the call fails, so exactly one call fails and later ones
        // work again.
        if (sets++ == fail_set_at) return fail("disco cheio");
        entries[account] = secret;
        return {};
    }
    Result<void> remove(const std::string&, const std::string& account) override {
        deleted.insert(account);
        entries.erase(account);
        return {};
    }
    bool available() override { return !unavailable; }
};

std::string repeat(std::string_view unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
}

std::string header_of(TestStore& store) { return store.entries.at("acc-1"); }

TEST(AccountSecrets, SizeRuleCutsByUtf16UnitsNeverInsideACharacter) {
    const std::string astral = "\xF0\x9F\x94\x91";  // U+1F511, two units
    // The limit is 1200 UTF-16 units, while the expected sizes are in bytes: 1200 "é" take 2400
    // bytes but fit in one piece. 1199 "y" plus the astral character would make 1201 units, so the
    // cut falls before that character and its 4 bytes go whole into the second piece. An empty
    // secret still gives one piece, of 0 bytes.
    struct Case {
        std::string secret;
        std::vector<std::size_t> piece_bytes;
    } cases[] = {
        {repeat("x", 1200), {1200}},   {repeat("x", 1201), {1200, 1}},          {repeat("é", 1200), {2400}},
        {repeat(astral, 600), {2400}}, {repeat("y", 1199) + astral, {1199, 4}}, {"", {0}},
    };
    for (const auto& c : cases) {
        std::vector<std::size_t> sizes;
        for (auto piece : split_secret(c.secret)) sizes.push_back(piece.size());
        EXPECT_EQ(sizes, c.piece_bytes) << c.secret.size();
    }
}

TEST(AccountSecrets, RoundTripsShortLongAndLimitSecrets) {
    TestStore store;
    // 38400 is 32 pieces of 1200 units, the largest secret accepted. The 0 checks that an empty
    // secret comes back as present and empty, not as missing.
    for (std::size_t units : {std::size_t{0}, std::size_t{10}, std::size_t{1201}, std::size_t{38400}}) {
        std::string secret = repeat("k", units);
        ASSERT_TRUE(store_account_secret(store, "acc-1", secret));
        auto back = read_account_secret(store, "acc-1");
        ASSERT_TRUE(back && *back) << units;
        EXPECT_EQ(**back, secret);
    }
    // Reads the header left by the last pass, the one with 38400 units.
    EXPECT_EQ(parse_chunk_header(header_of(store)).value()->count, 32u);
}

TEST(AccountSecrets, TooLargeSecretLeavesTheOldOneReadable) {
    TestStore store;
    ASSERT_TRUE(store_account_secret(store, "acc-1", "antiga"));
    auto result = store_account_secret(store, "acc-1", repeat("k", 38401));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kSecretTooLarge);
    // One unit too many is refused before any piece is written, so only the old entry is there.
    EXPECT_EQ(store.entries.size(), 1u);
    EXPECT_EQ(read_account_secret(store, "acc-1").value().value(), "antiga");
}

TEST(AccountSecrets, GenerationsAlternateAndOldPiecesAreRemoved) {
    TestStore store;
    // Cut at 1200 units these make 3, 2 and 3 pieces: 1200 + 1200 + 100, 1200 + 100, and 1200 +
    // 1200 + 600.
    std::string first = repeat("a", 2500), second = repeat("b", 1300), third = repeat("c", 3000);
    ASSERT_TRUE(store_account_secret(store, "acc-1", first));
    EXPECT_EQ(parse_chunk_header(header_of(store)).value()->generation, 'a');
    EXPECT_EQ(store.entries.size(), 4u);  // header + 3 pieces
    ASSERT_TRUE(store_account_secret(store, "acc-1", second));
    EXPECT_EQ(parse_chunk_header(header_of(store)).value()->generation, 'b');
    EXPECT_EQ(store.entries.size(), 3u);
    EXPECT_FALSE(store.entries.contains("acc-1:chunks:v1:a:0"));
    ASSERT_TRUE(store_account_secret(store, "acc-1", third));
    EXPECT_EQ(parse_chunk_header(header_of(store)).value()->generation, 'a');
    ASSERT_TRUE(store_account_secret(store, "acc-1", "curta"));
    // A short secret takes the header's place under the id, and the pieces of the last generation
    // go too.
    EXPECT_EQ(store.entries, (std::map<std::string, std::string>{{"acc-1", "curta"}}));
}

TEST(AccountSecrets, DamagedOrForgedHeadersReadAsIncomplete) {
    const std::string digest = text::sha256_hex("x");
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // In order: a count above 32, an unknown generation letter, a digest one digit short, a count
    // of 0, an extra field, and the bare prefix.
    const std::string damaged[] = {
        "kelo-client-mail:chunks:v1:a:33:" + digest,          "kelo-client-mail:chunks:v1:c:1:" + digest,
        "kelo-client-mail:chunks:v1:a:1:" + digest.substr(1), "kelo-client-mail:chunks:v1:a:0:" + digest,
        "kelo-client-mail:chunks:v1:a:1:" + digest + ":x",    "kelo-client-mail:chunks:v1:",
    };
    for (const auto& value : damaged) {
        EXPECT_FALSE(parse_chunk_header(value)) << value;
        TestStore store;
        store.entries["acc-1"] = value;
        auto read = read_account_secret(store, "acc-1");
        ASSERT_FALSE(read) << value;
        EXPECT_EQ(read.error(), kSecretIncomplete);
    }
    // Upper-case digits pass the header check but never match the digest.
    TestStore store;
    store.entries["acc-1"] = "kelo-client-mail:chunks:v1:b:+1:" + upper;
    // The piece is the very text the digest was made from, so the case of the digits is all that
    // differs. The count "+1" passes the header check as well.
    store.entries["acc-1:chunks:v1:b:0"] = "x";
    ASSERT_TRUE(parse_chunk_header(store.entries["acc-1"]).value().has_value());
    EXPECT_EQ(read_account_secret(store, "acc-1").error(), kSecretIncomplete);
}

TEST(AccountSecrets, MissingOrChangedPieceReadsAsIncomplete) {
    for (bool remove : {true, false}) {
        TestStore store;
        // 2000 units make pieces of 1200 and 800, so index 1 is the last one.
        ASSERT_TRUE(store_account_secret(store, "acc-1", repeat("z", 2000)));
        if (remove)
            store.entries.erase("acc-1:chunks:v1:a:1");
        else
            store.entries["acc-1:chunks:v1:a:1"][0] = 'Z';
        // The changed piece keeps its length, so only the digest can reveal it.
        EXPECT_EQ(read_account_secret(store, "acc-1").error(), kSecretIncomplete);
    }
}

TEST(AccountSecrets, StoringOverADamagedHeaderSweepsEveryPieceName) {
    TestStore store;
    // A header that cannot be parsed does not tell which pieces exist, so every possible name has
    // to be swept: 2 generations of 32 pieces. The leftover b:31 is the last of them.
    store.entries["acc-1"] = "kelo-client-mail:chunks:v1:c:2:abc";
    store.entries["acc-1:chunks:v1:b:31"] = "resto";
    ASSERT_TRUE(store_account_secret(store, "acc-1", repeat("n", 1500)));
    EXPECT_EQ(store.deleted.size(), 62u);  // 64 names less the two just written
    EXPECT_FALSE(store.entries.contains("acc-1:chunks:v1:b:31"));
    EXPECT_EQ(read_account_secret(store, "acc-1").value().value(), repeat("n", 1500));
}

TEST(AccountSecrets, SecretThatLooksLikeAHeaderSurvivesARoundTrip) {
    TestStore store;
    // Read as a header, this text would send the reader after a piece that was never stored, so it
    // must not be mistaken for one on the way back.
    const std::string secret = "kelo-client-mail:chunks:v1:a:1:" + text::sha256_hex("x");
    ASSERT_TRUE(store_account_secret(store, "acc-1", secret));
    EXPECT_EQ(read_account_secret(store, "acc-1").value().value(), secret);
}

TEST(AccountSecrets, FailedWritesKeepThePreviousSecret) {
    // Fail at the second piece, then at the header (the fourth set: three pieces first).
    for (int fail_at : {1, 3}) {
        TestStore store;
        ASSERT_TRUE(store_account_secret(store, "acc-1", repeat("o", 1300)));
        auto before = store.entries;
        // Starts the count afresh, so `fail_at` refers to the calls of the second store only.
        store.sets = 0;
        store.fail_set_at = fail_at;
        auto result = store_account_secret(store, "acc-1", repeat("p", 3000));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Não consegui guardar a senha no chaveiro do sistema: disco cheio");
        // Equality with the earlier entries also shows that pieces written before the failure were
        // taken away again: one when the second call fails, three when the header does.
        EXPECT_EQ(store.entries, before) << fail_at;
    }
}

TEST(AccountSecrets, UnavailableStoreAndBadIdsAreErrors) {
    TestStore store;
    store.unavailable = true;
    auto read = read_account_secret(store, "acc-1");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), std::string("Chaveiro do sistema indisponível: ") + platform::kCredentialStoreUnavailable);
    // set() in this store ignores `unavailable`, so the refusal has to come from a step before the
    // first write.
    EXPECT_FALSE(store_account_secret(store, "acc-1", "s"));
    EXPECT_TRUE(store.entries.empty());

    TestStore fine;
    // The colon separates the id from the rest of a piece name, as in "acc-1:chunks:v1:a:0", so an
    // id may not contain one.
    for (std::string_view id : {"", "acc:1"}) {
        EXPECT_FALSE(store_account_secret(fine, id, "s"));
        EXPECT_FALSE(read_account_secret(fine, id));
    }
    EXPECT_TRUE(fine.entries.empty());
}

TEST(AccountSecrets, DeleteRemovesPiecesAndIgnoresMissingAccounts) {
    TestStore store;
    ASSERT_TRUE(store_account_secret(store, "acc-1", repeat("d", 2500)));
    ASSERT_TRUE(store_account_secret(store, "acc-2", "outra"));
    delete_account_secret(store, "acc-1");
    EXPECT_EQ(store.entries, (std::map<std::string, std::string>{{"acc-2", "outra"}}));
    store.deleted.clear();
    delete_account_secret(store, "acc-3");
    // With no header under the id, only the id itself is removed; the sweep over all 64 piece
    // names is not made.
    EXPECT_EQ(store.deleted, std::set<std::string>{"acc-3"});
    EXPECT_FALSE(read_account_secret(store, "acc-3").value().has_value());
}

}  // namespace
}  // namespace kelo::mail
