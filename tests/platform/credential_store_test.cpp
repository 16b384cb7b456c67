// The in-memory credential store, and the Secret Service store against a
// private gnome-keyring (run by with_keyring.sh; skipped elsewhere).
#include "platform/credential_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <string_view>

namespace kelo::platform {
namespace {

// The behaviour every credential store shares.
void exercise_store(CredentialStore& s) {
    ASSERT_TRUE(s.available());
    const std::string svc = "kelo-client-test", other = "kelo-client-test-other";
    ASSERT_TRUE(s.remove(svc, "ana"));  // absent is fine
    auto none = s.get(svc, "ana");
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, std::nullopt);

    ASSERT_TRUE(s.set(svc, "ana", "first secret"));
    ASSERT_TRUE(s.set(svc, "ana", "s\xc3\xa9nha com espa\xc3\xa7os e \"aspas\""));  // replaces
    ASSERT_TRUE(s.set(svc, "Ana", "case matters"));
    ASSERT_TRUE(s.set(other, "ana", "other service"));
    const std::string binary("a\0b\xff", 4);
    ASSERT_TRUE(s.set(svc, "bin", binary));

    EXPECT_EQ(s.get(svc, "ana").value(), "s\xc3\xa9nha com espa\xc3\xa7os e \"aspas\"");
    EXPECT_EQ(s.get(svc, "Ana").value(), "case matters");
    EXPECT_EQ(s.get(other, "ana").value(), "other service");
    EXPECT_EQ(s.get(svc, "bin").value(), binary);
    EXPECT_EQ(s.get(svc, "ana ").value(), std::nullopt);  // account names are taken exactly

    ASSERT_TRUE(s.remove(svc, "ana"));
    EXPECT_EQ(s.get(svc, "ana").value(), std::nullopt);
    EXPECT_EQ(s.get(other, "ana").value(), "other service");
    for (auto [service, account] : {std::pair{svc, "Ana"}, {other, "ana"}, {svc, "bin"}})
        ASSERT_TRUE(s.remove(service, account));
}

void expect_unavailable(CredentialStore& s) {
    const std::string secret = "do-not-show-this-secret";
    EXPECT_FALSE(s.available());
    auto set = s.set("kelo-client", "ana", secret);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), kCredentialStoreUnavailable);
    EXPECT_EQ(set.error().find(secret), std::string::npos);
    auto get = s.get("kelo-client", "ana");
    ASSERT_FALSE(get);
    EXPECT_EQ(get.error(), kCredentialStoreUnavailable);
    EXPECT_FALSE(s.remove("kelo-client", "ana"));
}

TEST(MemoryCredentialStore, BehavesLikeAStore) {
    auto s = make_memory_credential_store();
    exercise_store(*s);
}

TEST(MemoryCredentialStore, UnavailableFailsEveryCall) {
    auto s = make_memory_credential_store(false);
    expect_unavailable(*s);
}

bool keyring_phase(std::string_view want) {
    const char* v = std::getenv("KELO_KEYRING_TEST");
    return v && want == v;
}

#define REQUIRE_KEYRING_PHASE(phase)                                                                      \
    if (!keyring_phase(phase))                                                                            \
    GTEST_SKIP() << "needs a private Secret Service: run tests/platform/with_keyring.sh <test_platform> " \
                    "(ctest -R platform_session_bus)"

TEST(SecretServiceAbsent, CallsFailWithAClearTextAndNoFallback) {
    REQUIRE_KEYRING_PHASE("absent");
    auto s = make_secret_service_store();
    expect_unavailable(*s);
}

TEST(SecretService, BehavesLikeAStore) {
    REQUIRE_KEYRING_PHASE("1");
    auto s = make_secret_service_store();
    exercise_store(*s);
}

// Other programs (the desktop's keyring manager) see the entry under our
// schema's attributes and the label "<service>/<account>".
TEST(SecretService, EntryCarriesAttributesAndLabel) {
    REQUIRE_KEYRING_PHASE("1");
    auto s = make_secret_service_store();
    ASSERT_TRUE(s->set("kelo-client-mail", "ana@example.com", "pw"));

    GError* err = nullptr;
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>("kelo-client-mail"));
    g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>("ana@example.com"));
    GList* items = secret_service_search_sync(nullptr, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, &err);
    g_hash_table_unref(attrs);
    ASSERT_EQ(err, nullptr) << err->message;
    ASSERT_EQ(g_list_length(items), 1u);
    auto* item = SECRET_ITEM(items->data);
    gchar* label = secret_item_get_label(item);
    EXPECT_STREQ(label, "kelo-client-mail/ana@example.com");
    g_free(label);
    gchar* schema = secret_item_get_schema_name(item);
    EXPECT_STREQ(schema, "com.kelo.client.Credential");
    g_free(schema);
    g_list_free_full(items, g_object_unref);
    ASSERT_TRUE(s->remove("kelo-client-mail", "ana@example.com"));
}

TEST(SecretService, RefusesNamesTheBusCannotCarry) {
    REQUIRE_KEYRING_PHASE("1");
    auto s = make_secret_service_store();
    auto r = s->set("kelo-client", std::string("a\0b", 3), "pw");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().find("pw"), std::string::npos);
    EXPECT_FALSE(s->get("kelo-client", "\xff"));
}

}  // namespace
}  // namespace kelo::platform
