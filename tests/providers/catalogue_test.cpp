// The catalogue of HTTP providers beside the agents' catalogue: one entry per
// type, each one complete.
#include "providers/catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "model/cli_providers.h"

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
        {"anthropic_api", true, AttachmentForm::parts}, {"openai_api", true, AttachmentForm::parts},
        {"ollama", true, AttachmentForm::plain},        {"lm_studio", true, AttachmentForm::plain},
        {"claude_code", true, AttachmentForm::files},   {"codex", true, AttachmentForm::plain},
        {"gemini", true, AttachmentForm::plain},        {"none", false, AttachmentForm::plain},
        {"Claude_code", false, AttachmentForm::plain},  {"", false, AttachmentForm::plain},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_known_provider_type(c.type), c.known) << c.type;
        EXPECT_EQ(attachment_form(c.type), c.form) << c.type;
    }
}

}  // namespace
}  // namespace kelo::providers
