/*
 * Drives HttpClient::send against loopback servers and checks both what it returns and what
 * arrived on the wire. Typically a handler picks its answer from the request path, a test adjusts
 * an HttpRequest built by get, and server.requests() then shows the requests received, redirect
 * hops included. send blocks until it has a response or an HttpError, whose kind says what went
 * wrong and whose status and headers keep a head that had already come. Tests of cancelling
 * therefore fire the token beforehand, from a callback or from a second thread.
 */
#include "net/http_client.h"

#include <unistd.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "fakes/http_server.h"
#include "fakes/scoped_env.h"
#include "fakes/tls_ca.h"
#include "fakes/wait.h"

namespace kelo::net {
namespace {

using test::FakeHttpServer;
using test::FakeRequest;
using test::FakeResponder;
using namespace std::chrono_literals;
using Kind = HttpError::Kind;

// Every test starts from an environment without proxies or CA settings, so
// the loopback servers are reached directly whatever the machine has set.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                          "no_proxy", "NO_PROXY", "CURL_CA_BUNDLE", "SSL_CERT_FILE"})
            env_.unset(name);
    }
    // Declared before client_, so it is constructed first and destroyed last.
    test::ScopedEnv env_;
    HttpClient client_;
};

// Sets the URL alone; the method stays at its default, which goes out as GET.
HttpRequest get(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    return r;
}

TEST_F(HttpClientTest, GetCollectsStatusHeadersAndBody) {
    FakeHttpServer server([](const FakeRequest& req, FakeResponder& res) {
        // X-Two goes out twice in different case; a lookup ignores case and yields the first
        // value, "a".
        res.send(201, "hello " + req.target, {{"Content-Type", "text/plain"}, {"X-Two", "a"}, {"x-two", "b"}});
    });
    auto req = get(server.base_url() + "/path?q=1");
    req.headers.add("X-Custom", "value");
    // libcurl takes a header line "Name:" without a value as an order to drop that header, so an
    // empty value needs its own form to arrive.
    req.headers.add("X-Empty", "");
    auto r = client_.send(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, "hello /path?q=1");
    EXPECT_EQ(r->content_type(), "text/plain");
    EXPECT_EQ(r->headers.get("X-TWO"), "a");
    EXPECT_EQ(r->effective_url, server.base_url() + "/path?q=1");

    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, "GET");
    // The caller set no Accept, yet one is sent; no User-Agent is added.
    EXPECT_EQ(seen.header("accept"), "*/*");
    EXPECT_EQ(seen.header("x-custom"), "value");
    EXPECT_TRUE(seen.has_header("x-empty"));
    EXPECT_EQ(seen.header("x-empty"), "");
    EXPECT_FALSE(seen.has_header("user-agent"));
}

TEST_F(HttpClientTest, MethodsAndBodies) {
    FakeHttpServer server([](const FakeRequest&, FakeResponder& res) { res.send(200, "ok"); });
    struct Case {
        std::string method, body;
        // Whether Content-Length must be present. An empty PUT still announces its length, while
        // an empty DELETE or OPTIONS sends no such header.
        bool expect_length;
    };
    for (const Case& c : {Case{"POST", R"({"a":1})", true}, Case{"PUT", "", true}, Case{"PATCH", "x", true},
                          Case{"DELETE", "", false}, Case{"GET", "body on get", true}, Case{"options", "", false}}) {
        auto req = get(server.base_url() + "/m");
        req.method = c.method;
        req.body = c.body;
        ASSERT_TRUE(client_.send(req)) << c.method;
        auto seen = server.requests().back();
        EXPECT_EQ(seen.method, c.method);  // sent as given
        EXPECT_EQ(seen.body, c.body) << c.method;
        EXPECT_EQ(seen.has_header("content-length"), c.expect_length) << c.method;
        // libcurl's own form Content-Type and Expect never slip in.
        EXPECT_FALSE(seen.has_header("content-type")) << c.method;
        EXPECT_FALSE(seen.has_header("expect")) << c.method;
    }
}

TEST_F(HttpClientTest, ReusesConnectionsAcrossCopiesAndThreads) {
    FakeHttpServer server([](const FakeRequest&, FakeResponder& res) { res.send(200, "ok"); });
    // A copy shares the connection pool of its original, so all three requests below should travel
    // over one connection.
    HttpClient copy = client_;
    ASSERT_TRUE(client_.send(get(server.base_url() + "/1")));
    std::thread t([&] { ASSERT_TRUE(copy.send(get(server.base_url() + "/2"))); });
    // The join keeps the requests strictly one after another; if two overlapped, the second would
    // need a connection of its own.
    t.join();
    ASSERT_TRUE(client_.send(get(server.base_url() + "/3")));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].connection, reqs[1].connection);
    EXPECT_EQ(reqs[1].connection, reqs[2].connection);

    HttpClient other;  // a new client has a pool of its own
    ASSERT_TRUE(other.send(get(server.base_url() + "/4")));
    EXPECT_NE(server.requests().back().connection, reqs[0].connection);
}

TEST_F(HttpClientTest, ConcurrentRequestsOnOneClient) {
    FakeHttpServer server([](const FakeRequest& req, FakeResponder& res) { res.send(200, req.path); });
    std::vector<std::thread> threads;
    // Atomic because eight threads add to it; the checks on it wait until they have been joined.
    std::atomic<int> ok{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                std::string path = "/" + std::to_string(t) + "/" + std::to_string(i);
                auto r = client_.send(get(server.base_url() + path));
                // Each path is unique and echoed back, so an answer delivered to the wrong thread
                // is not counted. 8 threads with 10 requests each make 80.
                if (r && r->body == path) ++ok;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 80);
}

// ---------------------------------------------------------------- redirects

TEST_F(HttpClientTest, RedirectMethodRules) {
    FakeHttpServer server([](const FakeRequest& req, FakeResponder& res) {
        if (req.path.starts_with("/r/")) {
            // The status is read from the path: "/r/307" without its first three characters is
            // 307.
            res.send(std::stoi(req.path.substr(3)), "moved", {{"Location", "/final"}});
        } else {
            res.send(200, req.method + ":" + req.body);
        }
    });
    struct Case {
        int status;
        std::string expect;
    };
    // After 301, 302 and 303 a POST goes on as GET without its body; 307 and 308 repeat the method
    // and the body.
    for (const Case& c : {Case{301, "GET:"}, Case{302, "GET:"}, Case{303, "GET:"}, Case{307, "POST:payload"},
                          Case{308, "POST:payload"}}) {
        auto req = get(server.base_url() + "/r/" + std::to_string(c.status));
        req.method = "POST";
        req.body = "payload";
        req.headers.add("Content-Type", "text/plain");
        auto r = client_.send(req);
        ASSERT_TRUE(r) << c.status << r.error().message;
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, c.expect) << c.status;
        EXPECT_EQ(r->effective_url, server.base_url() + "/final");
        // Content-Type describes the body, so it must disappear on the hops that drop it, those
        // below 307.
        EXPECT_EQ(server.requests().back().has_header("content-type"), c.status >= 307) << c.status;
    }
}

TEST_F(HttpClientTest, CredentialsStayWithTheirOrigin) {
    // Declared before the server whose handler refers to it, so it is destroyed after that server.
    FakeHttpServer other([](const FakeRequest&, FakeResponder& res) { res.send(200, "other"); });
    FakeHttpServer server([&](const FakeRequest& req, FakeResponder& res) {
        if (req.path == "/same")
            res.send(302, "", {{"Location", "/landing"}});
        else if (req.path == "/away")
            res.send(307, "", {{"Location", other.base_url() + "/landing"}});
        else
            res.send(200, "same");
    });
    const std::vector<std::string> credentials{"Authorization", "Cookie",  "Proxy-Authorization",
                                               "x-api-key",     "api-key", "X-Vendor-Token"};
    auto make = [&](const std::string& path) {
        auto req = get(server.base_url() + path);
        for (const auto& name : credentials) req.headers.add(name, "secret-" + name);
        req.headers.add("X-Keep", "kept");
        // Names one of the headers above as secret, in another letter case than the one it is sent
        // with.
        req.secret_headers = {"x-vendor-token"};
        return req;
    };

    ASSERT_TRUE(client_.send(make("/same")));
    auto landed = server.requests().back();
    EXPECT_EQ(landed.path, "/landing");
    // Scheme, host and port are unchanged on this hop, so the credentials travel along.
    for (const auto& name : credentials) EXPECT_EQ(landed.header(name), "secret-" + name) << name;

    // Another port is another origin.
    auto r = client_.send(make("/away"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "other");
    auto away = other.requests().at(0);
    for (const auto& name : credentials) EXPECT_FALSE(away.has_header(name)) << name;
    // Only the credentials are withheld from the other origin; an ordinary header still goes
    // there.
    EXPECT_EQ(away.header("x-keep"), "kept");

    // A caller may refuse to leave the origin at all.
    auto strict = make("/away");
    strict.same_origin_redirects_only = true;
    auto refused = client_.send(strict);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::ForeignRedirect);
    // Still the one request from the redirect before, so the refused hop never reached the other
    // server.
    EXPECT_EQ(other.requests().size(), 1u);
    // The strict setting does not hinder a redirect inside the origin.
    strict.url = server.base_url() + "/same";
    EXPECT_TRUE(client_.send(strict));
}

TEST_F(HttpClientTest, RedirectWithALongBodyIsStillFollowed) {
    FakeHttpServer server([](const FakeRequest& req, FakeResponder& res) {
        if (req.path == "/moved") {
            res.begin_stream(302, {{"Location", "/final"}});
            std::string piece(64 * 1024, 'r');
            // Up to 64 pieces of 64 KiB, 4 MiB in all. The loop ends early when write fails, since
            // the client may hang up on a body it does not need.
            for (int i = 0; i < 64 && res.write(piece); ++i) {}
            // Without this return a second response would follow on the same request.
            return;
        }
        res.send(200, "final");
    });
    auto r = client_.send(get(server.base_url() + "/moved"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "final");
}

TEST_F(HttpClientTest, RedirectLimits) {
    FakeHttpServer server([](const FakeRequest& req, FakeResponder& res) {
        // The path counts the redirects still to come: /3 leads through /2 and /1 to /0, which
        // answers 200.
        int n = std::stoi(req.path.substr(1));
        if (n > 0)
            res.send(302, "to " + std::to_string(n - 1), {{"Location", "/" + std::to_string(n - 1)}});
        else
            res.send(200, "done");
    });
    auto req = get(server.base_url() + "/3");
    req.max_redirects = 3;
    auto r = client_.send(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "done");

    // From /4 the fourth redirect is one more than the three allowed.
    req.url = server.base_url() + "/4";
    auto too_many = client_.send(req);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().kind, Kind::TooManyRedirects);

    req.max_redirects = 0;  // the redirect itself is the answer
    auto raw = client_.send(req);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->status, 302);
    // The body of the redirect is kept when it is the final answer: /4 says "to 3".
    EXPECT_EQ(raw->body, "to 3");
    EXPECT_EQ(raw->headers.get("location"), "/3");
}

// A body in pieces, as an upload sends a file between a head and a tail:
// long enough for many reads, with an empty piece among them.
struct PiecedBody {
    std::string head = "head|", middle, tail = "|tail";
    PiecedBody() {
        // The values run from 0 to 250 and repeat every 251 bytes, a period that matches no
        // power-of-two buffer size, so a block lost, doubled or moved changes the result. NUL and
        // bytes above 127 occur too.
        for (int i = 0; i < 300000; ++i) middle.push_back(static_cast<char>(i * 7 % 251));
    }
    // These are views into this object, which must therefore outlive every request that uses them.
    std::vector<std::string_view> pieces() const { return {head, "", middle, tail}; }
    std::string joined() const { return head + middle + tail; }
};

TEST_F(HttpClientTest, PiecedBodyGoesOutWholeOnEveryHop) {
    FakeHttpServer server([](const FakeRequest& req, FakeResponder& res) {
        if (req.path.starts_with("/r/"))
            res.send(std::stoi(req.path.substr(3)), "moved", {{"Location", "/final"}});
        else
            res.send(200, req.method + ":" + req.body);
    });
    const PiecedBody body;
    const std::string whole = body.joined();
    struct Case {
        std::string path, method, expect;  // expect: the final method and body
    };
    for (const Case& c : {Case{"/once", "POST", "POST:" + whole}, Case{"/once", "PUT", "PUT:" + whole},
                          Case{"/r/307", "POST", "POST:" + whole}, Case{"/r/308", "PUT", "PUT:" + whole},
                          Case{"/r/303", "POST", "GET:"}}) {
        SCOPED_TRACE(c.method + " " + c.path);
        // The server keeps the requests of earlier cases as well; this index marks where those of
        // the current case begin.
        auto before = server.requests().size();
        auto req = get(server.base_url() + c.path);
        req.method = c.method;
        req.headers.add("Content-Type", "application/octet-stream");
        req.body_pieces = body.pieces();
        auto r = client_.send(req);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->status, 200);
        // Compared with EXPECT_TRUE, because EXPECT_EQ would print both bodies, about 300 kB each,
        // on a failure.
        EXPECT_TRUE(r->body == c.expect) << r->body.size() << " bytes came back";
        // Every hop that carries the body carries all of it, sized up front.
        auto reqs = server.requests();
        for (std::size_t i = before; i < reqs.size(); ++i) {
            // The hop after a 303 is a GET and carries no body.
            if (reqs[i].method == "GET") continue;
            EXPECT_TRUE(reqs[i].body == whole) << reqs[i].target << ": " << reqs[i].body.size() << " bytes";
            EXPECT_EQ(reqs[i].header("content-length"), std::to_string(whole.size())) << reqs[i].target;
            // The total size is known from the pieces, so the body must not fall back to chunked
            // encoding.
            EXPECT_FALSE(reqs[i].has_header("transfer-encoding")) << reqs[i].target;
            EXPECT_FALSE(reqs[i].has_header("expect")) << reqs[i].target;
        }
    }

    // body and body_pieces are two ways to give the same thing; setting both is an error, not a
    // choice between them.
    auto both = get(server.base_url() + "/once");
    both.method = "POST";
    both.body = "x";
    both.body_pieces = body.pieces();
    auto refused = client_.send(both);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::Other);
}

// libcurl sends a request again on a fresh connection when a pooled one
// closes without an answer; a body in pieces must then be read again from
// its start.
TEST_F(HttpClientTest, PiecedBodyIsSentAgainWhenAPooledConnectionDies) {
    FakeHttpServer server([](const FakeRequest& req, FakeResponder& res) {
        // Drops the upload on the first connection alone, so the repeat on the next one gets its
        // echo.
        if (req.path == "/upload" && req.connection == 1) return res.abort();
        res.send(200, req.body);
    });
    ASSERT_TRUE(client_.send(get(server.base_url() + "/warm")));  // opens connection 1, kept in the pool
    const PiecedBody body;
    auto req = get(server.base_url() + "/upload");
    req.method = "POST";
    req.body_pieces = body.pieces();
    auto r = client_.send(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->body == body.joined()) << r->body.size() << " bytes came back";
    auto reqs = server.requests();
    // The warm-up, the upload that was cut off, and its repeat. The caller sees just one
    // successful send.
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1].connection, 1);  // the pooled connection was tried first
    EXPECT_EQ(reqs[2].connection, 2);
}

TEST_F(HttpClientTest, HttpsNeverRedirectsToHttp) {
    // Makes the client accept the certificate of the TLS server, so that the redirect, not the
    // handshake, is what fails.
    env_.set("CURL_CA_BUNDLE", test::shared_test_ca().ca_file);
    FakeHttpServer plain([](const FakeRequest&, FakeResponder& res) { res.send(200, "plain"); });
    FakeHttpServer secure(
        [&](const FakeRequest&, FakeResponder& res) {
            // The token in the target lets the test see whether the error message repeats a URL
            // with its query.
            res.send(301, "", {{"Location", plain.base_url() + "/x?token=abc"}});
        },
        {.tls = true});
    auto req = get(secure.base_url() + "/start");
    req.headers.add("Authorization", "Bearer secret");
    auto r = client_.send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::InsecureRedirect);
    EXPECT_EQ(r.error().message.find("abc"), std::string::npos);
    // Refused before connecting, so neither the token nor the Authorization header went out in the
    // clear.
    EXPECT_TRUE(plain.requests().empty());
}

// ---------------------------------------------------------------- limits

TEST_F(HttpClientTest, CollectedBodiesHaveALimit) {
    FakeHttpServer server([](const FakeRequest& req, FakeResponder& res) {
        int status = req.path.starts_with("/error") ? 500 : 200;
        // Sends 4096 bytes under a declared length; the other paths stream until the client hangs
        // up and write fails.
        if (req.path.ends_with("/sized")) return res.send(status, std::string(4096, 'a'));
        res.begin_stream(status);  // without an end
        std::string piece(16 * 1024, 'b');
        while (res.write(piece)) {}
    });
    struct Case {
        std::string path;
        std::size_t max_body, max_error_body;
        long status;
    };
    // Status 200 is bound by max_body and status 500 by max_error_body. The limit that should not
    // apply is set far higher in each case, so using the wrong one would let a sized body through.
    for (const Case& c : {Case{"/endless", 256 * 1024, 1 << 20, 200}, Case{"/sized", 1024, 1 << 20, 200},
                          Case{"/error/endless", 64 << 20, 64 * 1024, 500}, Case{"/error/sized", 1 << 20, 1000, 500}}) {
        SCOPED_TRACE(c.path);
        auto req = get(server.base_url() + c.path);
        req.max_body = c.max_body;
        req.max_error_body = c.max_error_body;
        auto r = client_.send(req);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, Kind::TooLarge);
        // The status of the response is kept in the error, even though its body was given up.
        EXPECT_EQ(r.error().status, c.status);
        EXPECT_NE(r.error().message.find("grande demais"), std::string::npos) << r.error().message;
    }
    // At the limit exactly, and a streamed body (the caller bounds it).
    auto exact = get(server.base_url() + "/sized");
    // Equal to the body size: the limit is the largest size allowed, not the first one refused.
    exact.max_body = 4096;
    auto whole = client_.send(exact);
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(whole->body.size(), 4096u);
    auto streamed = get(server.base_url() + "/endless");
    streamed.max_body = 1024;
    std::size_t got = 0;
    // Returns false once 64 KiB have come, far beyond max_body, so the end is Aborted by the
    // callback and not TooLarge.
    streamed.on_data = [&](std::string_view piece) { return (got += piece.size()) < 64 * 1024; };
    auto s = client_.send(streamed);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, Kind::Aborted);
    EXPECT_GE(got, 64u * 1024);
}

TEST_F(HttpClientTest, StatusLineWithoutAThreeDigitCodeIsRefused) {
    FakeHttpServer server([](const FakeRequest& req, FakeResponder& res) {
        // The first code is too long for any 64-bit integer and the second has four digits. The
        // 204 shows that a raw answer with a proper code passes.
        std::string line = req.path == "/huge"   ? "HTTP/2 99999999999999999999999 OK"
                           : req.path == "/four" ? "HTTP/1.1 2000 OK"
                                                 : "HTTP/1.1 204 No Content";
        res.send_raw(line + "\r\nContent-Length: 0\r\n\r\n");
    });
    for (auto path : {"/huge", "/four"}) {
        auto r = client_.send(get(server.base_url() + path));
        ASSERT_FALSE(r) << path << " " << r->status;
    }
    auto fine = client_.send(get(server.base_url() + "/fine"));
    ASSERT_TRUE(fine) << fine.error().message;
    EXPECT_EQ(fine->status, 204);
}

TEST_F(HttpClientTest, IdleLimitCutsASilentResponse) {
    FakeHttpServer server([](const FakeRequest&, FakeResponder& res) {
        res.begin_stream(200, {{"Content-Type", "text/event-stream"}});
        res.write("first");
        // Keeps the connection open and silent, so the idle limit is what ends the request; 10
        // seconds bound the handler if the client never leaves.
        res.wait_for_disconnect(10s);
    });
    std::string got;
    auto req = get(server.base_url() + "/stream");
    req.idle_timeout = 150ms;
    req.on_data = [&](std::string_view c) {
        got += c;
        return true;
    };
    auto r = client_.send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Timeout);
    EXPECT_EQ(r.error().status, 200);  // the head had come
    EXPECT_EQ(r.error().headers.get("content-type"), "text/event-stream");
    // What came before the silence was delivered, although the request as a whole failed.
    EXPECT_EQ(got, "first");
}

TEST_F(HttpClientTest, IdleLimitNeverCutsAStreamStillSending) {
    FakeHttpServer server([](const FakeRequest&, FakeResponder& res) {
        res.begin_stream(200);
        for (int i = 0; i < 12; ++i) {
            // Twelve pauses of 40 ms add up to at least 480 ms, more than the idle limit of 400
            // ms, while each single gap is far below it. A limit counted from the start of the
            // request would fail here.
            std::this_thread::sleep_for(40ms);
            if (!res.write("x")) return;
        }
        res.end_stream();
    });
    auto req = get(server.base_url() + "/slow");
    req.idle_timeout = 400ms;
    auto r = client_.send(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, std::string(12, 'x'));
}

TEST_F(HttpClientTest, TotalLimitCoversTheWholeExchange) {
    FakeHttpServer server([](const FakeRequest&, FakeResponder& res) { res.wait_for_disconnect(10s); });
    auto req = get(server.base_url() + "/never");
    req.total_timeout = 200ms;
    auto r = client_.send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Timeout);
    // No head ever came, so there is no status to report.
    EXPECT_EQ(r.error().status, 0);

    // The request sets no limit of its own, so the default of its client applies.
    HttpClient limited(HttpClientOptions{.default_total_timeout = 150ms});
    auto d = limited.send(get(server.base_url() + "/never"));
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().kind, Kind::Timeout);
}

TEST_F(HttpClientTest, CancelBeforeSendingTouchesNothing) {
    FakeHttpServer server([](const FakeRequest&, FakeResponder& res) { res.send(200, "ok"); });
    auto req = get(server.base_url() + "/x");
    req.cancel = CancelToken::make();
    req.cancel->cancel();
    auto r = client_.send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Cancelled);
    // The token is looked at before a request goes out; nothing reached the server.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, CancelEndsAWaitAtOnce) {
    std::atomic<bool> disconnected{false};
    FakeHttpServer server([&](const FakeRequest& req, FakeResponder& res) {
        if (req.path == "/body") {
            res.begin_stream(200);
            res.write("part");
        }
        // Neither path finishes its response, so a request ends only if the client gives up or
        // these 10 seconds pass.
        disconnected = res.wait_for_disconnect(10s);
    });
    // During the body: the first chunk fires the token.
    auto req = get(server.base_url() + "/body");
    req.cancel = CancelToken::make();
    req.on_data = [&](std::string_view) {
        req.cancel->cancel();
        // Returns true on purpose: false would end the transfer as Aborted and hide whether the
        // token works.
        return true;
    };
    auto r = client_.send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Cancelled);

    // While waiting for the head: another thread fires it. No limit is set,
    // so only the token can end this request.
    auto req2 = get(server.base_url() + "/head");
    req2.cancel = CancelToken::make();
    std::thread canceller([&] {
        // The list already holds the /body request, so the second entry is /head. Waiting for it
        // makes sure the client is past sending when the token fires.
        EXPECT_TRUE(test::wait_until("the request for /head", 10s, [&] { return server.requests().size() >= 2; }));
        req2.cancel->cancel();
    });
    auto r2 = client_.send(req2);
    // Joined before the assertion: a failed ASSERT returns at once, and destroying a thread that
    // is still joinable ends the process.
    canceller.join();
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().kind, Kind::Cancelled);
}

// A loopback port that takes connections but never reads from them: an
// upload to it stalls once the socket buffers are full.
class DeafListener {
public:
    DeafListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {.s_addr = htonl(INADDR_LOOPBACK)}};
        socklen_t len = sizeof a;
        // Port 0 lets the system choose a free port, and getsockname then writes the chosen one
        // back into a.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "no loopback listener";
        port_ = ntohs(a.sin_port);
    }
    ~DeafListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(HttpClientTest, StalledPiecedUploadEndsAtItsLimitOrCancel) {
    DeafListener deaf;
    const std::string mib(1 << 20, 'u');
    // All 64 views show the same 1 MiB string, so the large upload needs little memory. Both the
    // string and the vector must live until the sends are over.
    const std::vector<std::string_view> pieces(64, mib);  // 64 MiB: more than any socket buffer holds

    // With no reader on the other side the upload stops halfway; the total limit must take effect
    // while sending, not just while waiting for an answer.
    auto timed = get(deaf.url());
    timed.method = "POST";
    timed.body_pieces = pieces;
    timed.total_timeout = 300ms;
    auto t = client_.send(timed);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind, Kind::Timeout);

    auto cancelled = get(deaf.url());
    cancelled.method = "POST";
    cancelled.body_pieces = pieces;
    cancelled.total_timeout = 20s;  // a fault shows as Timeout, not as a hang
    cancelled.cancel = CancelToken::make();
    std::thread canceller([&] {
        // Leaves time for the buffers to fill, so that the token meets a stalled upload.
        std::this_thread::sleep_for(200ms);
        cancelled.cancel->cancel();
    });
    auto c = client_.send(cancelled);
    canceller.join();
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, Kind::Cancelled);
}

// ---------------------------------------------------------------- streaming

TEST_F(HttpClientTest, StreamsChunksAsTheyArrive) {
    FakeHttpServer server([](const FakeRequest&, FakeResponder& res) {
        res.begin_stream(200, {{"X-Stream", "yes"}});
        for (auto piece : {"one", "two", "three"}) {
            res.write(piece);
            std::this_thread::sleep_for(10ms);
        }
        res.end_stream();
    });
    std::vector<std::string> events;
    auto req = get(server.base_url() + "/s");
    // The head must be reported before the first data, which is why it has to be events[0].
    req.on_head = [&](long status, const Headers& h) {
        events.push_back("head " + std::to_string(status) + " " + h.get("x-stream").value_or("?"));
        return true;
    };
    req.on_data = [&](std::string_view c) {
        events.emplace_back(c);
        return true;
    };
    auto r = client_.send(req);
    ASSERT_TRUE(r) << r.error().message;
    // With on_data set the pieces go to the callback and the response body stays empty.
    EXPECT_TRUE(r->body.empty());
    std::string joined;
    // Pieces may be merged or split on their way, so the joined text is compared and not the
    // number of calls. Index 0 is the head and is skipped.
    for (std::size_t i = 1; i < events.size(); ++i) joined += events[i];
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], "head 200 yes");
    EXPECT_EQ(joined, "onetwothree");
}

TEST_F(HttpClientTest, CallbacksCanStopTheTransfer) {
    FakeHttpServer server([](const FakeRequest&, FakeResponder& res) {
        res.begin_stream(200);
        while (res.write("data")) std::this_thread::sleep_for(5ms);
    });
    auto req = get(server.base_url() + "/s");
    // Refusing the head ends a transfer whose body would otherwise never end.
    req.on_head = [](long, const Headers&) { return false; };
    auto r = client_.send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Aborted);

    auto req2 = get(server.base_url() + "/s");
    int calls = 0;
    // The third call returns false (3 < 3 fails). The count staying at 3 shows that no data is
    // delivered after the stop.
    req2.on_data = [&](std::string_view) { return ++calls < 3; };
    auto r2 = client_.send(req2);
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().kind, Kind::Aborted);
    EXPECT_EQ(calls, 3);
}

TEST_F(HttpClientTest, BodyCutShortKeepsTheHead) {
    FakeHttpServer server([](const FakeRequest&, FakeResponder& res) {
        // Announces 100 bytes, but 11 follow before the connection is cut, so the client can tell
        // that the body is incomplete.
        res.begin_stream(200, {{"Content-Length", "100"}, {"Content-Type", "application/json"}});
        res.write("{\"partial\":");
        res.abort();
    });
    auto r = client_.send(get(server.base_url() + "/cut"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, 200);
    EXPECT_EQ(r.error().headers.get("content-type"), "application/json");
}

// ---------------------------------------------------------------- TLS

TEST_F(HttpClientTest, TlsIsVerifiedAgainstTheConfiguredBundle) {
    FakeHttpServer server([](const FakeRequest&, FakeResponder& res) { res.send(200, "secure"); }, {.tls = true});
    ASSERT_EQ(server.base_url().rfind("https://", 0), 0u);

    // client_ was built before this was set, so the bundle must be looked up after construction.
    env_.set("CURL_CA_BUNDLE", server.ca_file());
    auto ok = client_.send(get(server.base_url() + "/"));
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->body, "secure");

    // SSL_CERT_FILE alone must do as well once CURL_CA_BUNDLE is gone.
    env_.unset("CURL_CA_BUNDLE").set("SSL_CERT_FILE", server.ca_file());
    EXPECT_TRUE(client_.send(get(server.base_url() + "/")));

    // The system store, and an unrelated CA, do not know the test CA.
    env_.unset("SSL_CERT_FILE");
    // client_ may still hold a connection verified earlier; a new client has an empty pool and
    // must do its own handshake.
    HttpClient fresh;
    auto untrusted = fresh.send(get(server.base_url() + "/"));
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, Kind::Tls);

    // A bundle that is valid but belongs to another CA, so the failure comes from the check of the
    // issuer.
    auto stranger = test::make_test_ca();
    env_.set("CURL_CA_BUNDLE", stranger.ca_file);
    HttpClient fresh2;
    auto wrong = fresh2.send(get(server.base_url() + "/"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, Kind::Tls);
}

// ---------------------------------------------------------------- proxy

TEST_F(HttpClientTest, UpperCaseHttpProxyFromEnvironment) {
    FakeHttpServer target([](const FakeRequest&, FakeResponder& res) { res.send(200, "direct"); });
    // A request sent through an HTTP proxy carries the full URL as its target, so echoing the
    // target proves which way it came.
    FakeHttpServer proxy([](const FakeRequest& req, FakeResponder& res) { res.send(200, "via proxy " + req.target); });
    // libcurl itself reads http_proxy in lower case only, so honouring the upper-case name is up
    // to the client.
    env_.set("HTTP_PROXY", proxy.base_url());
    auto r = client_.send(get(target.base_url() + "/p?x=1"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "via proxy " + target.base_url() + "/p?x=1");
    EXPECT_TRUE(target.requests().empty());

    // HTTP_PROXY is still set; the exception for this host takes precedence over it.
    env_.set("NO_PROXY", "127.0.0.1");
    auto direct = client_.send(get(target.base_url() + "/p"));
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->body, "direct");
}

// ---------------------------------------------------------------- failures

TEST_F(HttpClientTest, FailuresAreTypedAndKeepSecretsOut) {
    int port;
    {
        // Started and destroyed just to obtain a port on which nothing listens any more.
        FakeHttpServer gone([](const FakeRequest&, FakeResponder&) {});
        port = gone.port();
    }
    auto req = get("http://127.0.0.1:" + std::to_string(port) + "/x?access_token=sekret");
    req.headers.add("Authorization", "Bearer sekret");
    auto r = client_.send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Connect);
    EXPECT_EQ(r.error().message.find("sekret"), std::string::npos) << r.error().message;
    // The path stays in the message to help find the request, while the query and the header value
    // are left out.
    EXPECT_NE(r.error().message.find("/x"), std::string::npos) << r.error().message;

    auto bad_header = get("http://127.0.0.1:" + std::to_string(port) + "/");
    // A line feed in a value would start a second header on the wire. Nothing listens on this
    // port, so Other instead of Connect shows that the request was refused before any attempt to
    // connect.
    bad_header.headers.add("Authorization", "Bearer a\nInjected: yes");
    auto h = client_.send(bad_header);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().kind, Kind::Other);
    EXPECT_EQ(h.error().message.find("Injected"), std::string::npos);

    // An empty URL, text that is no URL, and schemes other than http and https end in the same
    // kind.
    for (auto url : {"", "not a url", "ftp://127.0.0.1/file", "file:///etc/passwd"}) {
        auto u = client_.send(get(url));
        ASSERT_FALSE(u) << url;
        EXPECT_EQ(u.error().kind, Kind::Other) << url;
    }
}

TEST_F(HttpClientTest, TextDecodesTheDeclaredCharset) {
    FakeHttpServer server([](const FakeRequest& req, FakeResponder& res) {
        if (req.path == "/latin1")
            res.send(200, "caf\xE9", {{"Content-Type", "text/plain; charset=ISO-8859-1"}});
        else
            res.send(200, "ok \xFF", {{"Content-Type", "application/json"}});
    });
    auto l = client_.send(get(server.base_url() + "/latin1"));
    ASSERT_TRUE(l);
    // E9 is é in ISO-8859-1 and becomes the two bytes C3 A9 in UTF-8.
    EXPECT_EQ(l->text(), "caf\xC3\xA9");
    auto u = client_.send(get(server.base_url() + "/utf8"));
    ASSERT_TRUE(u);
    // Without a declared charset the body is read as UTF-8, and the invalid byte FF is replaced by
    // U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(u->text(), "ok \xEF\xBF\xBD");
}

}  // namespace
}  // namespace kelo::net
