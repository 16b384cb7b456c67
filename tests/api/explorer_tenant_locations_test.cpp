// The locations of another company: the company's session opened with the
// user's token, the listing sent with the company's, and what stops it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/rest_client.h"
#include "api/tenant_locations.h"
#include "fakes/kelo_backend.h"

namespace kelo::api {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The fixture's back end knows one company, acme, with the token `tok-acme`, while the client
// holds `tok-user`. Because the two differ, the authorization header of a recorded request tells
// which session sent it.
class TenantLocations : public ::testing::Test {
protected:
    TenantLocations() : client(backend.base_url()) {
        backend.add_company("acme", "tok-acme", Json::array({{{"id", "l1"}, {"name", "Matriz"}}}));
        client.set_token("tok-user");
        client.set_locale("pt-BR");
    }
    Result<model::ApiExplorerResponse> run(const std::string& name, const Json& query = Json::object()) {
        return tenant_locations(client, name, query, limits);
    }

    // Must stay declared before `client`: members are constructed in declaration order, and the
    // client's initializer calls backend.base_url().
    test::KeloBackendFake backend;
    RestClient client;
    RequestLimits limits{5s, 5s};
};

TEST_F(TenantLocations, ListsTheOtherCompanysLocationsWithItsToken) {
    // The blanks around the name are dropped before it is sent, as the session body below shows.
    // The blank inside the query value is data and must come back unchanged in the answer.
    auto r = run("  acme ", {{"q", "mat riz"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200);
    auto body = Json::parse(r->body);
    EXPECT_EQ(body["data_unit_name"], "acme");
    EXPECT_EQ(body["query"], (Json{{"q", "mat riz"}}));

    auto session = backend.requests_to("POST", "/me/session");
    ASSERT_EQ(session.size(), 1u);
    EXPECT_EQ(session[0].body, R"({"data_unit_name":"acme"})");
    EXPECT_EQ(session[0].header("authorization"), "Bearer tok-user");
    EXPECT_EQ(session[0].header("content-type"), "application/json");
    auto listed = backend.requests_to("GET", "/locations");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].header("authorization"), "Bearer tok-acme");
    EXPECT_EQ(listed[0].header("accept-language"), "pt-BR");
    EXPECT_EQ(client.token(), "tok-user");  // the client keeps the user's token

    ASSERT_TRUE(run("acme"));
    // An empty query adds nothing to the target, not even a trailing `?`.
    EXPECT_EQ(backend.requests().back().target, "/locations");
}

// Nothing is sent for a blank name or a query value that is no text.
TEST_F(TenantLocations, RefusedInputSendsNothing) {
    // \xC2\xA0 is a no-break space in UTF-8, so a name counts as blank beyond the ASCII blanks
    // too.
    auto blank = run(" \t\xC2\xA0");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), kNoDestinationCompany);
    // The name is valid here, so it is the JSON number 2 that gets refused, and the error names
    // its key.
    auto number = run("acme", {{"page", 2}});
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error(),
              "argumento inválido `query` no comando `tenant_locations`: o valor de `page` deve ser um texto");
    EXPECT_TRUE(backend.requests().empty());
}

TEST_F(TenantLocations, ARefusedSessionIsTheResult) {
    auto r = run("unknown");
    // An HTTP refusal is not a failed Result: the session's answer is handed back with its status
    // and `ok` false, and the listing is never sent.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 404);
    EXPECT_FALSE(r->ok);
    EXPECT_TRUE(backend.requests_to("GET", "/locations").empty());
}

TEST_F(TenantLocations, SessionAnswerMustHoldAToken) {
    struct Case {
        std::string body;
        bool usable;
    };
    // The token may sit under `result` or at the top level, but a `result` that is present decides
    // alone: in the third case it is empty, so the token beside it is ignored.
    const std::vector<Case> cases = {
        {R"({"result":{"access_token":"tok-acme"}})", true},
        {R"({"access_token":"tok-acme"})", true},
        {R"({"result":{},"access_token":"tok-acme"})", false},
        {R"({"result":{"access_token":""}})", false},
        {R"({"result":{"access_token":7}})", false},
        {R"({"result":null})", false},
        {R"(["tok-acme"])", false},
        {"", false},
        {"not json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The status stays 200 in each case, so the body alone decides whether the session is
        // usable.
        backend.answer("POST", "/me/session", 200, c.body);
        auto r = run("acme");
        if (c.usable) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->status, 200);
            EXPECT_EQ(backend.requests().back().header("authorization"), "Bearer tok-acme");
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), kInvalidCompanySession);
        }
    }
}

TEST_F(TenantLocations, WithoutTokenTheSessionRequestGoesWithoutAuthorization) {
    client.clear_token();
    // The fake now demands `tok-user`, so the session request sent without a token gets the 401
    // that becomes the result. No listing follows it, which makes back() below the session
    // request.
    backend.require_token("tok-user");
    auto r = run("acme");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 401);
    EXPECT_FALSE(backend.requests().back().has_header("authorization"));
}

}  // namespace
}  // namespace kelo::api
