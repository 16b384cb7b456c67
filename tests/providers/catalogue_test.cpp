// The catalogue of HTTP providers beside the agents' catalogue: one entry per
// type, each one complete, and the API keys kept per type.
#include "providers/catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "model/cli_providers.h"
#include "platform/credential_store.h"
#include "providers/api_keys.h"

namespace kelo::providers {
namespace {

using model::AttachmentForm;

TEST(HttpCatalogue, EveryTypeOnceAndEveryEntryComplete) {
    std::set<std::string_view> seen;
    for (const auto& p : HTTP_PROVIDERS) {
        SCOPED_TRACE(std::string(p.type));
        EXPECT_TRUE(seen.insert(p.type).second);
        EXPECT_EQ(model::cli_provider_by_id(p.type), nullptr);
        EXPECT_EQ(http_provider_by_type(p.type), &p);
        EXPECT_FALSE(p.label.empty());
        EXPECT_TRUE(p.make && p.list_models && p.check);
        // A provider with a key says where to get one; a local server says
        // how to start it.
        EXPECT_EQ(p.key_hint.has_value(), p.uses_api_key);
        EXPECT_EQ(p.server_hint.has_value(), !p.uses_api_key);
        for (const auto& hint : {p.key_hint, p.server_hint, p.install_hint}) {
            if (hint) {
                EXPECT_TRUE(hint->docs_url.starts_with("https://"));
            }
        }
    }
    for (const char* miss : {"none", "", "Ollama", "ollama ", "anthropic", "claude_code"})
        EXPECT_EQ(http_provider_by_type(miss), nullptr) << miss;
}

TEST(HttpCatalogue, KnownTypesAndAttachmentForms) {
    struct Case {
        const char* type;
        bool known;
        AttachmentForm form;
    };
    const Case cases[] = {
        {"anthropic_api", true, AttachmentForm::Parts}, {"openai_api", true, AttachmentForm::Parts},
        {"ollama", true, AttachmentForm::Plain},        {"lm_studio", true, AttachmentForm::Plain},
        {"claude_code", true, AttachmentForm::Files},   {"codex", true, AttachmentForm::Plain},
        {"gemini", true, AttachmentForm::Plain},        {"none", false, AttachmentForm::Plain},
        {"Claude_code", false, AttachmentForm::Plain},  {"", false, AttachmentForm::Plain},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_known_provider_type(c.type), c.known) << c.type;
        EXPECT_EQ(attachment_form(c.type), c.form) << c.type;
    }
}

// A key is kept per type of either catalogue; a blank one removes it; an
// unknown type touches nothing.
TEST(ApiKeys, StoredPerKnownTypeAndRemovedWhenBlank) {
    auto store = platform::make_memory_credential_store();
    ASSERT_TRUE(store_api_key("openai_api", "sk-1", *store));
    ASSERT_TRUE(store_api_key("codex", "c-1", *store));
    EXPECT_EQ(read_api_key("openai_api", *store).value(), "sk-1");
    EXPECT_EQ(store->get(std::string(kProviderKeyService), "codex").value(), "c-1");
    ASSERT_TRUE(store_api_key("openai_api", " \t\r\n", *store));
    EXPECT_EQ(read_api_key("openai_api", *store).value(), std::nullopt);
    EXPECT_EQ(store_api_key("nada", "k", *store).error(), "Tipo de provider desconhecido: nada");
    EXPECT_EQ(read_api_key("none", *store).error(), "Tipo de provider desconhecido: none");
    EXPECT_EQ(store->get(std::string(kProviderKeyService), "nada").value(), std::nullopt);

    auto gone = platform::make_memory_credential_store(false);
    auto failed = read_api_key("anthropic_api", *gone);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Chaveiro do sistema indisponível: ")) << failed.error();
}

}  // namespace
}  // namespace kelo::providers
