/*
 * Runs the connection, base-URL, search, lookup and locale commands through a real client against
 * a fake HTTP back end. A test scripts an answer for a method and path, calls a command, then
 * checks either the returned result or the last request the fake recorded. Client and fake are
 * shared by the steps of one test, so a scripted answer or a base URL stays in force until a later
 * step replaces it.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/rest_client.h"
#include "commands/api.h"
#include "commands/notifications.h"
#include "fakes/kelo_backend.h"
#include "fakes/page_answer.h"

namespace kelo::commands {
namespace {

using nlohmann::json;

class ApiConnection : public ::testing::Test {
protected:
    ApiConnection() : client(backend.base_url()) {}
    // Must stay declared before client: members are initialised in declaration order, and the
    // constructor asks the backend for its URL to build the client.
    test::KeloBackendFake backend;
    api::RestClient client;
};

TEST_F(ApiConnection, CheckConnectionNamesTheBaseUrl) {
    auto ok = kelo::test::page_answer(check_connection(client));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, "Conectado a " + backend.base_url());

    // An empty 204 still counts as connected, so the check cannot depend on a JSON body.
    backend.answer("GET", "/health", 204, "");
    EXPECT_EQ(*kelo::test::page_answer(check_connection(client)), "Conectado a " + backend.base_url());

    // The error text carries the base URL but neither the status 503 nor the body "down".
    backend.answer("GET", "/health", 503, "down");
    auto down = kelo::test::page_answer(check_connection(client));
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error(), backend.base_url() + " retornou erro");
}

TEST_F(ApiConnection, CheckConnectionWithoutBackEnd) {
    std::string dead;
    {
        // The inner scope destroys the fake, which leaves an address where its server no longer
        // listens.
        test::KeloBackendFake gone;
        dead = gone.base_url();
    }
    client.set_base_url(dead);
    auto r = kelo::test::page_answer(check_connection(client));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Sem conexao: Connection failed: ")) << r.error();
}

TEST_F(ApiConnection, SetApiUrlTakesOnlyAddressesTheTokenMayTravelTo) {
    // Any https host passes, while plain http passes only for loopback: localhost, [::1] or an
    // address in 127.x.x.x. The scheme is matched without regard to case.
    const std::vector<std::string> accepted = {
        "https://api.example.com", "https://api.example.com/", "https://api.example.com:8443/v1",
        "http://127.0.0.1:8080",   "http://127.9.8.7",         "http://localhost:3000",
        "http://[::1]:9000",       "HTTPS://API.EXAMPLE.COM",
    };
    for (const auto& url : accepted) {
        SCOPED_TRACE(url);
        auto r = kelo::test::page_answer(set_api_url(url, client));
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->is_null());
        EXPECT_EQ(*kelo::test::page_answer(get_api_url(client)), url);  // stored exactly as given
    }

    // Set directly on the client, so each refusal below can be shown to leave the former address
    // in place.
    client.set_base_url("https://kept.example.com");
    const std::vector<std::string> refused = {
        "http://api.example.com",
        "http://127.0.0.1.evil.com",
        "ftp://files.example.com",
        "api.example.com",
        "",
        "https://",
        "javascript:alert(1)",
        "file:///etc/passwd",
        "http://10.0.0.5:8080",
    };
    for (const auto& url : refused) {
        SCOPED_TRACE(url);
        auto r = kelo::test::page_answer(set_api_url(url, client));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kInvalidApiUrl);
        EXPECT_EQ(client.base_url(), "https://kept.example.com");
    }
}

TEST_F(ApiConnection, SearchDataUnitsTrimsAndEncodesTheSearchText) {
    struct Case {
        std::optional<std::string> q;
        std::string target;
    };
    const std::string base = "/searches-data-units?qty_docs_page=20";
    // Trimming covers the no-break space, so the third text ends up empty and adds no search
    // parameter. Inner blanks survive: "  acme  industria " keeps its two middle spaces, each sent
    // as %20. Other text is encoded byte by byte from UTF-8, so ç becomes %C3%A7.
    const std::vector<Case> cases = {
        {std::nullopt, base},
        {"", base},
        {" \t\u00a0 ", base},
        {"  acme  industria ", base + "&search=acme%20%20industria"},
        {"ação", base + "&search=a%C3%A7%C3%A3o"},
        {"a&b=c/d", base + "&search=a%26b%3Dc%2Fd"},
        {"-._~", base + "&search=-._~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = search_data_units(c.q, client);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(backend.requests().back().target, c.target);
    }
}

TEST_F(ApiConnection, LookupsPassTheAnswerThroughWithSortedKeys) {
    // Object keys are sorted at each level, so a precedes b and y precedes z, but the array keeps
    // its order [3,1].
    backend.answer("GET", "/app/domains", 200, R"({"b":1,"a":{"z":[3,1],"y":null}})");
    auto domains = get_domains(client);
    ASSERT_TRUE(domains) << domains.error();
    EXPECT_EQ(domains->dump(), R"({"a":{"y":null,"z":[3,1]},"b":1})");

    auto notes = get_notifications(client);
    ASSERT_TRUE(notes) << notes.error();
    EXPECT_EQ((*notes)["unread"], 1);
    EXPECT_EQ(backend.requests().back().path, "/app/notifications");
}

TEST_F(ApiConnection, LookupsSendTokenAndLocale) {
    backend.require_token("tok-1");
    client.set_token("tok-1");
    // Has to come before the lookup, since the locale is read back from the headers of the next
    // request.
    ASSERT_TRUE(set_locale("pt-BR", client));
    ASSERT_TRUE(get_domains(client));
    auto req = backend.requests().back();
    EXPECT_EQ(req.header("authorization"), "Bearer tok-1");
    EXPECT_EQ(req.header("accept-language"), "pt-BR");
}

TEST_F(ApiConnection, LookupFailuresUseTheBackEndTexts) {
    using Lookup = Result<nlohmann::ordered_json> (*)(api::RestClient&);
    // The lambda captures nothing, so it converts to the same function pointer type as the other
    // two lookups.
    const std::vector<std::pair<std::string, Lookup>> lookups = {
        {"/app/domains", &get_domains},
        {"/app/notifications", &get_notifications},
        {"/searches-data-units", [](api::RestClient& c) { return search_data_units(std::nullopt, c); }},
    };
    for (const auto& [path, lookup] : lookups) {
        SCOPED_TRACE(path);
        backend.answer("GET", path, 401, R"({"detail":"Not authenticated"})");
        auto refused = lookup(client);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "401 \u2014 {\"detail\":\"Not authenticated\"}");

        // An empty body is not valid JSON, so even a 200 fails. The message ends with the raw
        // body, which is empty here.
        backend.answer("GET", path, 200, "");
        auto empty = lookup(client);
        ASSERT_FALSE(empty);
        EXPECT_TRUE(empty.error().starts_with("Parse failed: ")) << empty.error();
        EXPECT_TRUE(empty.error().ends_with(" \u2014 body: ")) << empty.error();
    }
}

}  // namespace
}  // namespace kelo::commands
