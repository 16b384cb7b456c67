/*
 * Checks RestClient against an HTTP server on the loopback. A test stores the reply the server
 * should give, makes calls through a client, then checks the result returned and, through last(),
 * the request as the server received it. The stored reply is shared between the test and the
 * server's handler, so both sides take the same mutex to reach it. Later tests leave a request
 * unanswered, or answer it in slow pieces, to tell a silent server from one that is merely slow.
 */
#include "api/rest_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "fakes/http_server.h"
#include "fakes/scoped_env.h"

namespace kelo::api {
namespace {

using test::FakeHttpServer;
using test::FakeRequest;
using test::FakeResponder;
using Reply = std::function<void(const FakeRequest&, FakeResponder&)>;

// The failure's text, as a command shows it.
std::string text(const RestResult<nlohmann::json>& r) {
    // A success is spelled out too, so assertions can call text() without testing the result
    // first, and a test that expected a failure prints the JSON that came instead.
    return r ? "(sem erro: " + r->dump() + ")" : rest_error_text(r.error());
}

// A back end whose answer each test sets; loopback only, whatever proxies
// the machine has configured.
class RestClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture's members, client_ included, are already constructed when SetUp runs, so the
        // proxy variables are gone before the first request but not before the client exists.
        for (auto name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) env_.unset(name);
    }
    void answer(Reply r) {
        // The handler reads reply_ under the same mutex, so a test may change the answer while an
        // earlier request is still being handled.
        std::lock_guard lk(mu_);
        reply_ = std::move(r);
    }
    // Needs at least one recorded request, since back() on an empty list is undefined. The request
    // is returned by value, so a caller's copy stays as it was when later requests arrive.
    FakeRequest last() const { return server_.requests().back(); }

    test::ScopedEnv env_;
    std::mutex mu_;
    // The default answer is a 200 with an empty JSON object, which parses, so tests that look only
    // at the request need not call answer().
    Reply reply_ = [](const FakeRequest&, FakeResponder& res) { res.send(200, "{}"); };
    // Must stay below mu_ and reply_, which its handler uses: members are built in order of
    // declaration and destroyed in reverse. client_ follows because it needs the server's address.
    FakeHttpServer server_{[this](const FakeRequest& req, FakeResponder& res) {
        // The reply is copied out and run after the lock is released. Some replies block for
        // seconds, and holding the mutex that long would make the next answer() wait for them.
        Reply r;
        {
            std::lock_guard lk(mu_);
            r = reply_;
        }
        r(req, res);
    }};
    RestClient client_{server_.base_url()};
};

// Captures by copy, because the returned function runs after this call has ended and may serve
// several requests.
Reply status(int code, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return [=](const FakeRequest&, FakeResponder& res) { res.send(code, body, headers); };
}

TEST_F(RestClientTest, DefaultBaseUrlIsASetting) {
    env_.unset("KELO_API_URL");
    EXPECT_EQ(RestClient::default_base_url(), "https://api.kelo.com.br");
    // The second call sees the new value, so the variable is read at each call and not remembered
    // from the first.
    env_.set("KELO_API_URL", "http://127.0.0.1:9");
    EXPECT_EQ(RestClient::default_base_url(), "http://127.0.0.1:9");
}

TEST_F(RestClientTest, CellsAndTheirSharing) {
    EXPECT_FALSE(client_.is_authenticated());
    EXPECT_EQ(client_.locale(), std::nullopt);
    client_.set_token("");
    EXPECT_TRUE(client_.is_authenticated());  // empty counts as present
    client_.set_token("t1");
    client_.set_locale("pt-BR");

    // with_token gives the derived client a token of its own, while the base URL and the locale
    // stay shared: a value set through either client is read through the other.
    RestClient derived = client_.with_token("t2");
    EXPECT_EQ(derived.token(), "t2");
    EXPECT_EQ(client_.token(), "t1");
    derived.set_base_url(" http://elsewhere/ ");  // stored unchanged, seen by both
    EXPECT_EQ(client_.base_url(), " http://elsewhere/ ");
    client_.set_locale("en");
    EXPECT_EQ(derived.locale(), "en");
    derived.clear_token();
    EXPECT_TRUE(client_.is_authenticated());

    // client_ holds a token and a locale by now, so finding neither here shows that a client built
    // from a URL shares nothing with it.
    RestClient fresh(server_.base_url());
    EXPECT_EQ(fresh.locale(), std::nullopt);
    EXPECT_FALSE(fresh.is_authenticated());
}

TEST_F(RestClientTest, DefaultHeaders) {
    struct Case {
        std::optional<std::string> token, locale;
        std::vector<std::pair<std::string, std::string>> expect;
    };
    // The lists are compared in order: Content-Type, Authorization, Accept-Language. A control
    // character (line feed, 0x01, 0x1F or 0x7F here) drops the whole header instead of being
    // stripped from it, while a tab and bytes above 0x7F pass. An empty token still sends "Bearer
    // " with its trailing space.
    for (const Case& c : {
             Case{std::nullopt, std::nullopt, {{"Content-Type", "application/json"}}},
             Case{
                 "abc",
                 "pt-BR",
                 {{"Content-Type", "application/json"}, {"Authorization", "Bearer abc"}, {"Accept-Language", "pt-BR"}}},
             Case{"", std::nullopt, {{"Content-Type", "application/json"}, {"Authorization", "Bearer "}}},
             Case{"a\nb", "pt\x01", {{"Content-Type", "application/json"}}},
             Case{"tab\there",
                  "caf\xC3\xA9",
                  {{"Content-Type", "application/json"},
                   {"Authorization", "Bearer tab\there"},
                   {"Accept-Language", "caf\xC3\xA9"}}},
             Case{"del\x7f", "x\x1f", {{"Content-Type", "application/json"}}},
         }) {
        RestClient c2(server_.base_url());
        c2.set_token(c.token);
        if (c.locale) c2.set_locale(*c.locale);
        EXPECT_EQ(c2.headers().items, c.expect);
        if (c.locale) {
            EXPECT_EQ(c2.locale(), c.locale);  // stored even when never sent
        }
    }
}

TEST_F(RestClientTest, UrlIsBaseThenPathAsWritten) {
    // Base and path are joined without normalising, so a base ending in a slash and a path
    // starting with one give a double slash.
    RestClient slash(server_.base_url() + "/");
    ASSERT_TRUE(slash.get_json("/searches-data-units?qty_docs_page=20"));
    EXPECT_EQ(last().target, "//searches-data-units?qty_docs_page=20");
    // The path already has a question mark, so the pairs are joined with an ampersand. Values are
    // encoded byte by byte: á is C3 A1 in UTF-8 and becomes %C3%A1, a space becomes + and a
    // literal & becomes %26.
    ASSERT_TRUE(client_.get_json_with_query("/app/prepare?x=1", {{"domain", "vendas"}, {"message", "olá & até já"}}));
    EXPECT_EQ(last().target, "/app/prepare?x=1&domain=vendas&message=ol%C3%A1+%26+at%C3%A9+j%C3%A1");
    // With no pairs, not even a question mark is added.
    ASSERT_TRUE(client_.get_json_with_query("/app/execute-tool", {}));
    EXPECT_EQ(last().target, "/app/execute-tool");
}

TEST_F(RestClientTest, RequestsCarryTheDefaultHeaders) {
    client_.set_token("tok");
    client_.set_locale("pt-BR");
    answer(status(200, R"({"ok":true})"));
    auto got = client_.get_json("/me");
    ASSERT_TRUE(got) << text(got);
    EXPECT_EQ((*got)["ok"], true);
    auto seen = last();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_EQ(seen.header("authorization"), "Bearer tok");
    EXPECT_EQ(seen.header("accept-language"), "pt-BR");
    EXPECT_EQ(seen.header("accept"), "*/*");

    // tenant is given first but a is sent first: nlohmann::json keeps object keys sorted.
    ASSERT_TRUE(client_.post_json("/switch", nlohmann::json{{"tenant", "b"}, {"a", 1}}));
    EXPECT_EQ(last().method, "POST");
    EXPECT_EQ(last().body, R"({"a":1,"tenant":"b"})");
    EXPECT_EQ(last().header("content-type"), "application/json");

    ASSERT_TRUE(client_.post_form("/login", {{"username", "ana@x.com"}, {"password", "p w&1"}}));
    EXPECT_EQ(last().body, "username=ana%40x.com&password=p+w%261");
    EXPECT_EQ(last().header("content-type"), "application/x-www-form-urlencoded");
    // Replaced where it was: still ahead of Authorization.
    auto hs = last().headers;
    // Names are compared with their case as received. An absent name gives hs.size(), so the check
    // below fails if Content-Type is missing.
    auto pos = [&](std::string_view n) {
        return std::find_if(hs.begin(), hs.end(), [&](auto& kv) { return kv.first == n; }) - hs.begin();
    };
    EXPECT_LT(pos("Content-Type"), pos("Authorization"));
}

TEST_F(RestClientTest, TokenWithLineFeedIsNotSentAndRefusalComesBack) {
    client_.set_token("bad\ntoken");
    // The status depends on whether the header arrived, so the 401 shows that the request was
    // still sent, only without its Authorization.
    answer([](const FakeRequest& req, FakeResponder& res) {
        res.send(req.has_header("authorization") ? 200 : 401, "sem token");
    });
    auto r = client_.get_json("/me");
    ASSERT_FALSE(r);
    EXPECT_EQ(text(r), "401 \u2014 sem token");
}

TEST_F(RestClientTest, StatusErrorsQuoteTheWholeBody) {
    // Far longer than the 400 bytes at which a parse failure cuts its quote; a status error has no
    // such cut.
    std::string long_body(5000, 'e');
    answer(status(500, long_body, {{"Content-Type", "text/plain; charset=iso-8859-1"}}));
    auto r = client_.get_json("/x");
    ASSERT_FALSE(r);
    EXPECT_EQ(text(r), "500 \u2014 " + long_body);

    // 0xE3 is ã in the declared charset. The error text carries it as UTF-8, C3 A3.
    answer(status(404, "n\xE3o", {{"Content-Type", "text/plain; charset=iso-8859-1"}}));
    EXPECT_EQ(text(client_.get_json("/x")), "404 \u2014 n\xC3\xA3o");

    // A body that breaks off: the status, the dash, and nothing after.
    answer([](const FakeRequest&, FakeResponder& res) {
        // Fifty bytes are promised, seven are written and the connection is dropped. The status
        // outweighs the broken transfer, and the part that did arrive is not quoted.
        res.begin_stream(503, {{"Content-Length", "50"}});
        res.write("partial");
        res.abort();
    });
    EXPECT_EQ(text(client_.get_json("/x")), "503 \u2014 ");
}

TEST_F(RestClientTest, ParseFailuresQuoteASnippet) {
    const std::string prefix = "Parse failed: ";
    const std::string sep = " \u2014 body: ";
    struct Case {
        std::string body;
        std::string snippet;
    };
    std::string b400(400, 'x'), b401(401, 'x');
    // The limit counts bytes: a cut at 400 would fall inside é, so the quote steps back to 399
    // bytes before the ellipsis is added. A body of exactly 400 bytes is quoted whole, without
    // one.
    std::string split = std::string(399, 'y') + "\xC3\xA9" + "zz";  // é spans bytes 399-400
    for (const Case& c :
         {Case{"", ""}, Case{b400, b400}, Case{b401, b400 + "\u2026"}, Case{split, std::string(399, 'y') + "\u2026"},
          Case{"{\"a\":1} trailing", "{\"a\":1} trailing"}}) {
        // An empty body is a parse failure even with a 204, where no body is to be expected.
        answer(status(c.body.empty() ? 204 : 200, c.body));
        auto r = client_.get_json("/x");
        ASSERT_FALSE(r);
        const std::string e = text(r);
        ASSERT_TRUE(e.starts_with(prefix)) << e;
        auto at = e.find(sep);
        ASSERT_NE(at, std::string::npos) << e;
        EXPECT_GT(at, prefix.size());  // the reader's description is there
        EXPECT_EQ(e.substr(at + sep.size()), c.snippet);
    }
}

// The kind follows the answer's status, never its words: a body that reads
// like a refused token is no status of its own.
TEST_F(RestClientTest, FailureKindsFollowTheStatus) {
    struct Case {
        const char* name;
        Reply reply;
        RestErrorKind kind;
        long status;
    };
    // Two bodies imitate the text of a 401 error, yet yield Status with 403 and NotJson with 200.
    // A success that cannot be parsed keeps its 200 in the error.
    const std::vector<Case> cases = {
        {"refused token", status(401, R"({"detail":"expired"})"), RestErrorKind::Unauthorized, 401},
        {"refused token, no body", status(401, ""), RestErrorKind::Unauthorized, 401},
        {"forbidden", status(403, "401 \u2014 no"), RestErrorKind::Status, 403},
        {"server error", status(500, "boom"), RestErrorKind::Status, 500},
        {"unparsable success", status(200, "401 \u2014 x"), RestErrorKind::NotJson, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.reply);
        auto r = client_.get_json("/x");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind) << text(r);
        EXPECT_EQ(r.error().status, c.status) << text(r);
    }
}

TEST_F(RestClientTest, AnyJsonValueIsAccepted) {
    for (auto body : {"[1,2]", "\"text\"", "42", "true", "null", "  {\"a\":\"b\"}\n"}) {
        answer(status(200, body));
        auto r = client_.get_json("/x");
        // This tests the result, not the JSON in it: for the body null, r holds a JSON null and
        // counts as a success.
        ASSERT_TRUE(r) << body << ": " << text(r);
        EXPECT_EQ(*r, nlohmann::json::parse(body));
    }
    // A lone E9 is not valid UTF-8, so the body has to be converted from its declared charset
    // before it is parsed.
    answer(status(200, "\"caf\xE9\"", {{"Content-Type", "application/json; charset=latin1"}}));
    EXPECT_EQ(client_.get_json("/x").value(), "caf\xC3\xA9");
}

TEST_F(RestClientTest, NoResponseIsRequestFailed) {
    int port;
    {
        // The server is gone at the end of this block, which leaves a port number where nothing
        // listens.
        FakeHttpServer gone([](const FakeRequest&, FakeResponder&) {});
        port = gone.port();
    }
    RestClient down("http://127.0.0.1:" + std::to_string(port));
    down.set_token("secret-token");
    // The token is in both the header and the query of the first request, so the error text may
    // quote neither the headers nor the full URL.
    for (auto r : {down.get_json("/x?access_token=secret-token"), down.post_form("/login", {{"password", "p"}})}) {
        ASSERT_FALSE(r);
        EXPECT_TRUE(text(r).starts_with("Request failed: ")) << text(r);
        EXPECT_EQ(text(r).find("secret-token"), std::string::npos) << text(r);
    }
    auto h = down.check_health();
    ASSERT_FALSE(h);
    EXPECT_TRUE(h.error().starts_with("Connection failed: ")) << h.error();
}

TEST_F(RestClientTest, HealthIsTheStatusOnly) {
    client_.set_token("tok");
    client_.set_locale("pt-BR");
    struct Case {
        int status;
        bool healthy;
    };
    for (const Case& c : {Case{200, true}, Case{204, true}, Case{404, false}, Case{500, false}}) {
        // The body is not JSON on purpose: health is judged by the status, and a 404 or 500 is a
        // result of false, not an error.
        answer(status(c.status, "not json"));
        auto r = client_.check_health();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.healthy) << c.status;
    }
    auto seen = last();
    EXPECT_EQ(seen.path, "/health");
    EXPECT_FALSE(seen.has_header("authorization"));
    EXPECT_FALSE(seen.has_header("accept-language"));
    EXPECT_FALSE(seen.has_header("content-type"));
    EXPECT_EQ(seen.header("accept"), "*/*");
}

// A back end that takes the connection and then says nothing; counts the
// clients that gave up on it before it did.
struct Stall {
    // Shared, because the Stall is copied into reply_ and again for each request; the copies have
    // to count into the one the test reads.
    std::shared_ptr<std::atomic<int>> left = std::make_shared<std::atomic<int>>(0);
    void operator()(const FakeRequest&, FakeResponder& res) const {
        // The wait has an end, so a client that never hangs up cannot hold the handler for good;
        // such a client is not counted.
        if (res.wait_for_disconnect(std::chrono::seconds(20))) ++*left;
    }
    // The handler sees a hang-up a moment after the client made it: true
    // once `n` clients gave up, within a few seconds.
    bool gave_up(int n) const {
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(5)))
            if (*left >= n) return true;
        // A last look, for a hang-up counted during the final sleep.
        return *left >= n;
    }
};

TEST_F(RestClientTest, SilentBackEndEndsTheRequestButASlowOneIsWaitedFor) {
    using namespace std::chrono_literals;
    // The 300 ms are the silence limit: how long the answer may go without a new piece.
    RestClient quick(server_.base_url(), RestLimits{2s, 300ms});
    Stall stall;
    answer(stall);
    // The three calls in the braces run one after another before the loop body starts, so each
    // meets the stalled handler on its own.
    for (auto r : {quick.get_json("/x"), quick.post_form("/login", {{"password", "p"}}),
                   quick.post_json("/me/session", nlohmann::json::object())}) {
        ASSERT_FALSE(r);
        EXPECT_TRUE(text(r).starts_with("Request failed: ")) << text(r);
    }
    EXPECT_TRUE(stall.gave_up(3));
    // Each piece comes within the silence limit although the whole answer
    // takes several times as long.
    answer([](const FakeRequest&, FakeResponder& res) {
        res.begin_stream(200, {{"Content-Type", "application/json"}});
        res.write("[0");
        // Eight pauses of 100 ms make at least 800 ms in all, well past 300 ms, yet no single gap
        // reaches the limit.
        for (int i = 0; i < 8; ++i) {
            std::this_thread::sleep_for(100ms);
            if (!res.write(",1")) return;
        }
        res.write("]");
        res.end_stream();
    });
    auto slow = quick.get_json("/x");
    ASSERT_TRUE(slow) << text(slow);
    // The 0 and the eight 1s that followed it.
    EXPECT_EQ(slow->size(), 9u);
}

TEST_F(RestClientTest, HealthCheckGivesUpOnASilentBackEnd) {
    Stall stall;
    answer(stall);
    // Uses the client's default limits. It has to give up within the 20 s the handler waits, or
    // the handler would not count it.
    auto h = client_.check_health();
    ASSERT_FALSE(h);
    EXPECT_TRUE(h.error().starts_with("Connection failed: ")) << h.error();
    EXPECT_TRUE(stall.gave_up(1));
}

}  // namespace
}  // namespace kelo::api
