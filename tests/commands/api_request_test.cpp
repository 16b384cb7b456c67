/*
 * Sends explorer requests through a real client to a fake back end and checks both sides: what
 * arrived at the server and what came back to the caller. The helper send() goes straight to the
 * execution layer, while a few tests use the command itself and see its JSON answer. Any HTTP
 * status is a successful result; errors are kept for refused input, failed transport, unfinished
 * bodies and redirects that may not be followed. The last tests cover reading the options from
 * JSON and the tenant listing.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/rest_client.h"
#include "commands/api_explorer.h"
#include "fakes/kelo_backend.h"
#include "fakes/page_answer.h"
#include "fakes/scoped_env.h"
#include "json/json.h"

namespace kelo::commands {
namespace {

using api::kPathMustStartWithSlash;
using api::RequestOptions;
using nlohmann::json;

// A rejected shape comes back as text in error(), which the table of bad inputs compares word for
// word.
Result<RequestOptions> read_request_options(const json& v) { return kelo::json::from_value<RequestOptions>(v); }
using namespace std::chrono_literals;

// Fills the struct by position: method, path, query, headers, body. The two empty braces are query
// and headers, so a change in field order would break this helper.
RequestOptions options(std::string method, std::string path, std::optional<std::string> body = std::nullopt) {
    return RequestOptions{std::move(method), std::move(path), {}, {}, std::move(body)};
}

class ApiRequest : public ::testing::Test {
protected:
    ApiRequest() : client(backend.base_url()) {
        // Gives every test in this fixture a working GET /data, so a test scripts only the paths
        // it adds.
        backend.answer("GET", "/data", 200, R"({"ok":true})", {{"Content-Type", "application/json; charset=utf-8"}});
    }

    // Returns a copy of the newest recorded request. At least one request must have arrived before
    // it is called.
    test::FakeRequest last() { return backend.requests().back(); }

    // Reads limits.request at the moment of the call, so a test can shorten a limit first and then
    // send.
    Result<model::ApiExplorerResponse> send(RequestOptions o) {
        return api::execute_api_request(client, std::move(o), limits.request);
    }

    // Declared before client because the client's constructor argument comes from this object.
    test::KeloBackendFake backend;
    api::RestClient client;
    ApiLimits limits;
};

TEST_F(ApiRequest, AnswersWhateverTheStatus) {
    client.set_token("tok-1");
    auto r = kelo::test::page_answer(api_request(options("GET", "/data"), client, limits));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["status"], 200);
    EXPECT_EQ((*r)["ok"], true);
    EXPECT_EQ((*r)["body"], R"({"ok":true})");
    EXPECT_EQ((*r)["content_type"], "application/json; charset=utf-8");
    EXPECT_TRUE((*r)["duration_ms"].is_number_unsigned());
    EXPECT_TRUE((*r)["storage_warning"].is_null());
    std::vector<std::string> keys;
    for (auto& [k, v] : r->items()) keys.push_back(k);
    // Comparing vectors checks the order too: the keys must come out in this sequence, not sorted
    // by name.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"status", "ok", "body", "content_type", "duration_ms", "storage_warning"}));

    // A 500 is still an answer, so the result holds a value with ok set to false. No Content-Type
    // was scripted, and that reads as empty text rather than as an error.
    backend.answer("GET", "/boom", 500, "falhou");
    auto err = send(options("GET", "/boom"));
    ASSERT_TRUE(err) << err.error();
    EXPECT_EQ(err->status, 500);
    EXPECT_FALSE(err->ok);
    EXPECT_EQ(err->body, "falhou");
    EXPECT_EQ(err->content_type, "");
}

TEST_F(ApiRequest, BaseUrlLosesItsTrailingSlashes) {
    // All trailing slashes go, not just one: with "///" left in place the target would be
    // "////data".
    for (const char* tail : {"", "/", "///"}) {
        client.set_base_url(backend.base_url() + tail);
        ASSERT_TRUE(send(options("GET", "/data")));
        EXPECT_EQ(last().target, "/data");
    }
}

TEST_F(ApiRequest, PathsThatLeaveTheBackEndAreRefused) {
    test::KeloBackendOptions other_opts;
    // A second address on which a wrongly built URL would arrive and be recorded.
    other_opts.bind = "127.0.0.2";
    test::KeloBackendFake other(other_opts);
    client.set_token("tok-secret");
    for (const char* path : {"@127.0.0.2/x", "data", "", ".127.0.0.2/x"}) {
        SCOPED_TRACE(path);
        client.set_base_url(backend.base_url());
        auto r = send(options("GET", path));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kPathMustStartWithSlash);
    }
    // Neither server saw a request, so the refusal comes before anything is sent.
    EXPECT_TRUE(backend.requests().empty());
    EXPECT_TRUE(other.requests().empty());
}

TEST_F(ApiRequest, MethodIsUpperCasedOrRefused) {
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(send(options("get", "/data")));
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(last().method, "GET");
    // The log keeps the caller's spelling "get", although the server receives "GET".
    EXPECT_NE(log.find("[api_request] get " + backend.base_url() + "/data\n"), std::string::npos) << log;

    // Blank, slash, tab and non-ASCII letters are not allowed in an HTTP method name. The empty
    // stderr shows that the method is checked before the first log line is written.
    for (const char* bad : {"", "G ET", "GET/", "GE\tT", "méthode"}) {
        SCOPED_TRACE(bad);
        ::testing::internal::CaptureStderr();
        auto r = send(options(bad, "/data"));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Metodo invalido: invalid HTTP method");
    }
    // Only the "get" request from the start of the test was sent.
    EXPECT_EQ(backend.requests().size(), 1u);
}

TEST_F(ApiRequest, BodyAndContentTypeFollowTheMethod) {
    backend.route("POST", "/echo", [](const test::BackendCall&, test::FakeResponder& res) { res.send(200, "{}"); });
    for (const char* m : {"PUT", "PATCH", "DELETE", "GET"}) backend.answer(m, "/echo", 200, "{}");
    struct Case {
        const char* method;
        std::optional<std::string> body;
        std::string sent;
        bool json_type;
    };
    // A missing or blank body counts as none. POST and PUT then send "{}", while GET and DELETE
    // send nothing and no content type. A body with content goes out unchanged, outer blanks
    // included, even on GET, and is labelled as JSON.
    const std::vector<Case> cases = {
        {"post", std::nullopt, "{}", true},
        {"POST", " \n\t ", "{}", true},
        {"PUT", std::nullopt, "{}", true},
        {"PATCH", R"( {"a":1} )", R"( {"a":1} )", true},
        {"GET", R"({"q":1})", R"({"q":1})", true},
        {"DELETE", std::nullopt, "", false},
        {"GET", "   ", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.body.value_or("<none>"));
        ASSERT_TRUE(send(options(c.method, "/echo", c.body)));
        auto req = last();
        EXPECT_EQ(req.body, c.sent);
        EXPECT_EQ(req.header("content-type"), c.json_type ? "application/json" : "");
    }
}

TEST_F(ApiRequest, QueryPairsAreFormEncodedAfterThePathsOwnQuery) {
    auto o = options("GET", "/data");
    // Pairs use form encoding, so a blank becomes "+" and not %20. The checks search for each pair
    // separately and leave their order open.
    o.query = {{"q", "a b"}, {"amp", "x&y=z"}};
    ASSERT_TRUE(send(o));
    auto q = last().query;
    EXPECT_NE(q.find("q=a+b"), std::string::npos) << q;
    EXPECT_NE(q.find("amp=x%26y%3Dz"), std::string::npos) << q;

    // The path already has a "?", so the extra pair must be joined with "&".
    o.path = "/data?page=2";
    o.query = {{"n", "1"}};
    ASSERT_TRUE(send(o));
    EXPECT_EQ(last().target, "/data?page=2&n=1");

    // With no pairs the target must not gain a bare "?" at the end.
    ASSERT_TRUE(send(options("GET", "/data")));
    EXPECT_EQ(last().target, "/data");
}

TEST_F(ApiRequest, HeadersTokenAndLocale) {
    ASSERT_TRUE(send(options("GET", "/data")));
    EXPECT_FALSE(last().has_header("authorization"));
    EXPECT_FALSE(last().has_header("accept-language"));

    // An empty token is still a set token, unlike the state above where none was set: the header
    // is sent.
    client.set_token("");
    client.set_locale("pt-BR");
    auto o = options("GET", "/data");
    o.headers = {{"X-Trace", "1"}};
    ASSERT_TRUE(send(o));
    EXPECT_EQ(last().header("authorization"), "Bearer");  // the blank after it is optional white space
    EXPECT_EQ(last().header("accept-language"), "pt-BR");
    EXPECT_EQ(last().header("x-trace"), "1");

    // A header given with the request replaces the client's locale when the name is spelled the
    // same way, so one Accept-Language remains.
    o.headers = {{"Accept-Language", "en"}};
    ASSERT_TRUE(send(o));
    EXPECT_EQ(last().header("accept-language"), "en");
    auto sent = last();
    EXPECT_EQ(
        std::count_if(sent.headers.begin(), sent.headers.end(), [](auto& h) { return h.first == "Accept-Language"; }),
        1);

    // The name comparison is case-sensitive: the lower-case spelling does not replace the client's
    // header, and both values are sent.
    o.headers = {{"accept-language", "en"}};
    ASSERT_TRUE(send(o));
    std::vector<std::string> values;
    for (auto& [k, v] : last().headers)
        if (k == "accept-language" || k == "Accept-Language") values.push_back(v);
    EXPECT_EQ(values.size(), 2u);

    // A line break inside a value would end the header line, so the request fails instead of being
    // sent on with it.
    o.headers = {{"X-Bad", "a\nb"}};
    auto bad = send(o);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Request failed: ")) << bad.error();
}

TEST_F(ApiRequest, StorageWarningHeader) {
    struct Case {
        std::string value;
        std::optional<std::uint32_t> expected;
    };
    // Trailing percent signs and the blanks around the number are dropped, so " 90 %" gives 90,
    // and one leading "+" is accepted. 4294967295 is the largest 32-bit unsigned value; one more
    // gives no warning. Anything left over, as in "85%x" or "8 5", also gives none.
    const std::vector<Case> cases = {
        {"85", 85u},
        {"85%", 85u},
        {"85%%", 85u},
        {" 90 %", 90u},
        {"+7", 7u},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"-1", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"85%x", std::nullopt},
        {"8 5", std::nullopt},
        {"+", std::nullopt},
        {"8.5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        backend.answer("GET", "/quota", 200, "{}", {{"x-storage-warning", c.value}});
        auto r = send(options("GET", "/quota"));
        ASSERT_TRUE(r) << r.error();
        // An unreadable value only leaves the warning empty; the request itself still succeeds.
        EXPECT_EQ(r->storage_warning, c.expected);
    }
}

TEST_F(ApiRequest, RedirectToAnotherOriginDropsTheToken) {
    test::KeloBackendFake other;
    other.answer("GET", "/land", 200, "landed");
    // The other fake has its own base URL and so is another origin. The body "landed" shows that
    // the redirect is followed, only without the token.
    backend.answer("GET", "/go", 302, "", {{"Location", other.base_url() + "/land"}});
    // A relative location stays on the same origin, so this redirect keeps the token.
    backend.answer("GET", "/here", 302, "", {{"Location", "/data"}});
    client.set_token("tok-secret");

    auto r = send(options("GET", "/go"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->body, "landed");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_FALSE(other.requests()[0].has_header("authorization"));

    ASSERT_TRUE(send(options("GET", "/here")));
    EXPECT_EQ(last().path, "/data");
    EXPECT_EQ(last().header("authorization"), "Bearer tok-secret");
}

TEST_F(ApiRequest, HttpsNeverFollowsARedirectToPlainHttp) {
    test::KeloBackendOptions tls;
    tls.tls = true;
    test::KeloBackendFake secure(tls);
    test::ScopedEnv env;
    // Lets the client accept the fake's certificate. Without it the handshake would fail, and the
    // test would no longer be about the redirect.
    env.set("CURL_CA_BUNDLE", secure.ca_file());
    // The target exists and would answer 200, so only the ban on leaving https can make this
    // request fail.
    secure.answer("GET", "/go", 302, "", {{"Location", backend.base_url() + "/data"}});
    client.set_base_url(secure.base_url());
    client.set_token("tok-secret");
    auto r = send(options("GET", "/go"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Request failed: ")) << r.error();
    EXPECT_TRUE(backend.requests_to("GET", "/data").empty());
}

TEST_F(ApiRequest, TimeLimits) {
    // Far below the five seconds for which the handlers hold the connection, so the client's own
    // limit ends the wait.
    limits.request.total = 300ms;  // real time
    backend.route("GET", "/silent",
                  [](const test::BackendCall&, test::FakeResponder& res) { res.wait_for_disconnect(5s); });
    backend.route("GET", "/slow-body", [](const test::BackendCall&, test::FakeResponder& res) {
        // Sends the head and part of the body, then stalls. The failure therefore falls in the
        // reading phase and has its own prefix, "Read failed: ".
        res.begin_stream(200, {{"Content-Type", "text/plain"}});
        res.write("half");
        res.wait_for_disconnect(5s);
    });
    auto silent = send(options("GET", "/silent"));
    ASSERT_FALSE(silent);
    EXPECT_TRUE(silent.error().starts_with("Request failed: ")) << silent.error();

    // The head came, the body did not finish: no success with a cut body.
    auto slow = send(options("GET", "/slow-body"));
    ASSERT_FALSE(slow);
    EXPECT_TRUE(slow.error().starts_with("Read failed: ")) << slow.error();
}

TEST_F(ApiRequest, LogLinesHoldNeitherTokenNorQuery) {
    client.set_token("tok-secret");
    // Places secrets where a logged URL would show them: in the path's own query here and in the
    // query pairs below. The token is the third.
    auto o = options("GET", "/data?secret=hush");
    o.query = {{"key", "hidden"}};
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(send(o));
    {
        // Destroyed at the end of this scope, so the second send meets an address without a server
        // and writes the FAIL line.
        test::KeloBackendFake gone_holder;
        client.set_base_url(gone_holder.base_url());
    }
    auto failed = send(o);
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(failed);
    // The logged URL stops after /data, although the request itself carried a query.
    EXPECT_NE(log.find("[api_request] GET " + backend.base_url() + "/data \u2192 200 OK ("), std::string::npos) << log;
    EXPECT_NE(log.find("[api_request] FAIL GET "), std::string::npos) << log;
    for (const char* secret : {"tok-secret", "hush", "hidden"}) EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

TEST(RequestOptionsReading, ObjectAndArrayForms) {
    auto full = read_request_options(
        json::parse(R"({"method":"post","path":"/x","query":{"a":"1"},"headers":{"H":"v"},"body":"{}","extra":5})"));
    ASSERT_TRUE(full) << full.error();
    // The unknown key "extra" is ignored, and the method stays "post": upper-casing happens when
    // sending, not when reading.
    EXPECT_EQ(*full, (RequestOptions{"post", "/x", {{"a", "1"}}, {{"H", "v"}}, "{}"}));

    // The array form is positional. Query, headers and body may be left off the end, but method
    // and path may not, as the ["GET"] case below shows.
    auto pair = read_request_options(json::parse(R"(["GET","/health"])"));
    ASSERT_TRUE(pair) << pair.error();
    EXPECT_EQ(*pair, (RequestOptions{"GET", "/health", {}, {}, std::nullopt}));

    // A null body means no body, whereas null headers are refused below.
    auto null_body = read_request_options(json::parse(R"({"method":"GET","path":"/","body":null})"));
    ASSERT_TRUE(null_body);
    EXPECT_FALSE(null_body->body);

    struct Bad {
        const char* text;
        const char* error;
    };
    for (const auto& b : {
             Bad{R"({"path":"/"})", "missing field `method`"},
             Bad{R"({"method":"GET"})", "missing field `path`"},
             Bad{R"(["GET"])", "invalid length 1, expected struct RequestOptions with 5 elements"},
             Bad{R"(["GET","/",{},{},null,1])", "invalid length 6, expected fewer elements in array"},
             Bad{R"({"method":"GET","path":"/","query":{"a":1}})", "invalid type: integer `1`, expected a string"},
             Bad{R"({"method":"GET","path":"/","headers":null})", "invalid type: null, expected a map"},
             Bad{R"({"method":1,"path":"/"})", "invalid type: integer `1`, expected a string"},
             Bad{R"("GET /")", "invalid type: string \"GET /\", expected struct RequestOptions"},
         }) {
        SCOPED_TRACE(b.text);
        auto r = read_request_options(json::parse(b.text));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), b.error);
    }
}

// ------------------------------------------------------------ tenant_locations

// The listing answers as the explorer's JSON, a failure as its text (the
// steps are tested in tests/api/explorer_tenant_locations_test.cpp).
TEST_F(ApiRequest, TenantLocationsAnswersTheListing) {
    backend.add_company("acme", "tok-acme", json::array({{{"id", "l1"}, {"name", "Matriz"}}}));
    client.set_token("tok-user");
    auto r = kelo::test::page_answer(tenant_locations("acme", json::object(), client, limits));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["status"], 200);
    // The body is JSON text inside the JSON answer, so it has to be parsed a second time.
    EXPECT_EQ(json::parse((*r)["body"].get<std::string>())["data_unit_name"], "acme");
    // A name made only of blanks counts as no company chosen.
    EXPECT_EQ(tenant_locations(" ", json::object(), client, limits).error(),
              "Escolha a empresa de destino antes de buscar os locais.");
}

}  // namespace
}  // namespace kelo::commands
