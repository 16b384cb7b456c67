// The provider settings commands: results as the front end reads them.
#include <gtest/gtest.h>

#include "agents/agent_env.h"
#include "commands/provider.h"
#include "fakes/lm_studio_fake.h"
#include "fakes/page_answer.h"
#include "fakes/test_app.h"
#include "platform/credential_store.h"
#include "text/utf8.h"

namespace kelo::commands {
namespace {

TEST(OpenExternal, OnlyHttpsWithoutControlCharacters) {
    test::TestApp t;
    struct Case {
        std::string url;
        bool opened;
    } cases[] = {
        {"https://", true},
        {"https://ollama.com/download", true},
        {" https://x", false},
        {"http://x", false},
        {"HTTPS://x", false},
        {"mailto:a@b", false},
        {"", false},
        {"https://x\n--flag", false},
        {std::string("https://x\0y", 11), false},
        {"https://x\x7f", false},
        {"https://x\xc2\x85y", false},
    };
    std::vector<std::string> want_opened;
    for (const auto& c : cases) {
        auto r = kelo::test::page_answer(open_external(c.url, t.app()));
        if (c.opened) {
            ASSERT_TRUE(r) << c.url << ": " << r.error();
            EXPECT_TRUE(r->is_null());
            want_opened.push_back(c.url);
        } else {
            ASSERT_FALSE(r) << c.url;
            EXPECT_EQ(r.error(), "URL nao permitida: " + c.url);
        }
    }
    // Compares all addresses handed to the opener, in order, so a refused one that was opened
    // anyway would show here as well.
    EXPECT_EQ(t.opened_urls(), want_opened);
}

// An input of any size is quoted in an error text only in part, cut on a
// character boundary: a page or a settings file that sends megabytes gets a
// short error, not its input back.
TEST(ProviderCommands, ErrorTextsQuoteOnlyTheStartOfAnInput) {
    test::TestApp t;
    auto store = platform::make_memory_credential_store();
    // Six bytes of accented text and then 1,048,576 more, far beyond what an error text may quote.
    const std::string huge = "ação" + std::string(1 << 20, 'x');
    providers::ProviderConfig config;
    config.type = huge;
    // Each command gets the huge text where its error repeats the input: in the address, or as an
    // unknown provider type.
    struct Case {
        const char* what;
        std::string error;
    } cases[] = {
        {"open_external", kelo::test::page_answer(open_external("http://" + huge, t.app())).error()},
        {"provider_key_set", kelo::test::page_answer(provider_key_set(huge, "k", *store)).error()},
        {"provider_key_get", kelo::test::page_answer(provider_key_get(huge, *store)).error()},
        {"check_provider", kelo::test::page_answer(check_provider(config, false)).error()},
    };
    for (const auto& c : cases) {
        // The bound covers the whole text: the fixed wording, the quoted start and the mark that
        // it was cut.
        EXPECT_LT(c.error.size(), 400u) << c.what;
        EXPECT_TRUE(text::is_valid_utf8(c.error)) << c.what;
        EXPECT_TRUE(c.error.ends_with(" [truncado]")) << c.what << ": " << c.error.substr(0, 100);
    }
}

TEST(ProviderCommands, ResultsAsJson) {
    test::LmStudioFake lm;
    providers::ProviderConfig config;
    config.type = "lm_studio";
    // The fake's address with the API path added. The check's message repeats this configured
    // address as it stands.
    config.lm_studio_url = lm.base_url() + "/v1";
    auto models = list_provider_models(config);
    ASSERT_TRUE(models) << models.error();
    // Each model is a pair of id and label; here the two are the same.
    EXPECT_EQ(models->dump(), R"([["qwen2.5-7b-instruct","qwen2.5-7b-instruct"],["llama-3.2-1b","llama-3.2-1b"]])");

    auto ok = kelo::test::page_answer(check_provider(config, std::nullopt));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->dump(), R"({"ok":true,"kind":"ok","message":"LM Studio disponivel em )" + *config.lm_studio_url +
                              R"(","hint":null})");

    config.type = "anthropic_api";
    auto no_key = kelo::test::page_answer(check_provider(config, false));
    // A failed check is still an answer, with ok false and a hint for the page. Listing the models
    // in the same situation is an error instead.
    ASSERT_TRUE(no_key);
    EXPECT_EQ(no_key->dump(),
              R"({"ok":false,"kind":"bad_credentials","message":"API key nao configurada. Insira sua key abaixo.",)"
              R"("hint":{"shell":"bash","command":null,"docsUrl":"https://console.anthropic.com/settings/keys",)"
              R"("docsLabel":"settings.provider.open_console","note":"settings.provider.note_paste_key"}})");
    EXPECT_EQ(list_provider_models(config).error(), "API key nao configurada");

    config.type = "none";
    // With no provider the two commands differ the other way round: the check is an error, while
    // the model list is simply empty.
    EXPECT_EQ(check_provider(config, true).error(), "Nenhum provider selecionado");
    EXPECT_EQ(list_provider_models(config)->dump(), "[]");
}

// The API key per provider type in the credential store: a blank key
// removes it, unknown types are refused, store failures keep their cause.
TEST(ProviderKeys, KeptPerTypeInTheCredentialStore) {
    auto store = platform::make_memory_credential_store();
    // The steps share one store, so each builds on those before it. The second key replaces the
    // first, a blank one removes it, and removing it again is no error. The key of codex stays
    // through all of that. Type names are compared exactly, so "Anthropic_api" is unknown.
    struct Step {
        std::string type;
        std::optional<std::string> set;  // none: only read
        std::string want;                // the answer read afterwards (dump), or the error text
    } steps[] = {
        {"anthropic_api", std::nullopt, "null"},
        {"anthropic_api", "sk-um", R"("sk-um")"},
        {"anthropic_api", "sk-dois", R"("sk-dois")"},
        {"openai_api", std::nullopt, "null"},
        {"codex", "cx", R"("cx")"},
        {"anthropic_api", " \t", "null"},
        {"anthropic_api", "", "null"},
        {"codex", std::nullopt, R"("cx")"},
        {"Anthropic_api", "k", "Tipo de provider desconhecido: Anthropic_api"},
        {"none", std::nullopt, "Tipo de provider desconhecido: none"},
        {"", std::nullopt, "Tipo de provider desconhecido: "},
    };
    for (const auto& s : steps) {
        if (s.set) {
            auto done = kelo::test::page_answer(provider_key_set(s.type, *s.set, *store));
            if (!done) {
                EXPECT_EQ(done.error(), s.want) << s.type;
                // After a refused write there is nothing to read back. Steps that only read have
                // their error compared further down.
                continue;
            }
            EXPECT_TRUE(done->is_null());
        }
        auto got = kelo::test::page_answer(provider_key_get(s.type, *store));
        EXPECT_EQ(got ? got->dump() : got.error(), s.want) << s.type << " " << s.set.value_or("-");
    }
    // Looked up without the command, by service name and provider type, to fix where the key is
    // kept. The outer result tells whether the store worked, the inner one whether an entry
    // exists.
    auto entry = store->get(std::string(kProviderKeyService), "codex");
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ(**entry, "cx");

    // This store reports itself as unavailable. Reading, writing and removing then all give the
    // same text.
    auto away = platform::make_memory_credential_store(false);
    const std::string unavailable =
        std::string("Chaveiro do sistema indisponível: ") + platform::kCredentialStoreUnavailable;
    EXPECT_EQ(provider_key_get("ollama", *away).error(), unavailable);
    EXPECT_EQ(provider_key_set("ollama", "k", *away).error(), unavailable);
    EXPECT_EQ(provider_key_set("ollama", "", *away).error(), unavailable);

    // Claims to be available but refuses every operation. That gets the commands past the
    // availability check, so each failure is reported in its own words with the store's cause in
    // brackets.
    struct Refusing : platform::CredentialStore {
        Result<std::optional<std::string>> get(const std::string&, const std::string&) override {
            return fail("acesso negado");
        }
        Result<void> set(const std::string&, const std::string&, const std::string&) override {
            return fail("acesso negado");
        }
        Result<void> remove(const std::string&, const std::string&) override { return fail("acesso negado"); }
        bool available() override { return true; }
    } refusing;
    EXPECT_EQ(provider_key_get("gemini", refusing).error(),
              "Não consegui ler a chave de API no chaveiro (acesso negado).");
    EXPECT_EQ(provider_key_set("gemini", "k", refusing).error(),
              "Não consegui guardar a chave de API no chaveiro (acesso negado).");
    // A blank key takes the path of removal, so the text speaks of deleting and not of saving.
    EXPECT_EQ(provider_key_set("gemini", " ", refusing).error(),
              "Não consegui apagar a chave de API no chaveiro (acesso negado).");
}

// The agents are checked and listed for real; forceRefresh forgets where
// they were found, so a removed agent shows as missing.
TEST(ProviderCommands, AgentsAreCheckedAndListedAndRefreshForgetsThem) {
    test::AgentEnv env;
    providers::ProviderConfig codex;
    codex.type = "codex";
    auto found = kelo::test::page_answer(check_provider(codex, std::nullopt));
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ((*found)["ok"], true);
    // The message gives the path where the agent was found and the version it reported, so it
    // shows which copy answered.
    EXPECT_EQ((*found)["message"], "Codex disponivel (" + test::fake_agents_dir() + "/codex) — codex 1.2.3");
    auto models = list_provider_models(codex);
    ASSERT_TRUE(models) << models.error();
    EXPECT_EQ(models->dump(), R"j([["gpt-5","GPT-5"],["o4","o4"]])j");

    // The order matters: the check without refresh must come first, while the path found earlier
    // is still remembered. The refresh then searches the new PATH and finds nothing.
    env.env().set("PATH", "/usr/bin:/bin");                                           // the fakes' folder left out
    EXPECT_EQ((*kelo::test::page_answer(check_provider(codex, false)))["ok"], true);  // still the cached path
    auto gone = kelo::test::page_answer(check_provider(codex, true));
    ASSERT_TRUE(gone);
    EXPECT_EQ((*gone)["kind"], "not_installed");
    // The model list uses the same remembered path as the check, so the refresh made there takes
    // effect here too.
    EXPECT_EQ(list_provider_models(codex).error(), "Codex nao encontrado");
}

}  // namespace
}  // namespace kelo::commands
