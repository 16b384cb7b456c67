#include "mail/messages/remote_images.h"

#include <gtest/gtest.h>

#include <atomic>

#include "fakes/http_server.h"
#include "mail/messages/message_view.h"
#include "text/base64.h"

namespace kelo::mail {
namespace {

// The loopback test server stands for the outside web.
bool loopback_only(const sockaddr& a) { return net::address_text(a) == "127.0.0.1"; }

// Holds each image to 1.5 s so that a path which never answers ends soon. Tests override a field
// when that limit would get in the way of the one they measure.
RemoteImageLimits test_limits() {
    RemoteImageLimits l;
    l.policy = loopback_only;
    l.per_image = std::chrono::milliseconds(1500);
    return l;
}

class ImageServer {
public:
    ImageServer() : server_([this](const test::FakeRequest& r, test::FakeResponder& out) { handle(r, out); }) {}
    std::string url(std::string_view path) const { return server_.base_url() + std::string(path); }
    std::vector<test::FakeRequest> requests() const { return server_.requests(); }

private:
    // Matches the path without its query, so /limit?0 and /limit?1 get the same body while
    // counting as different URLs.
    void handle(const test::FakeRequest& r, test::FakeResponder& out) {
        const std::string& p = r.path;
        if (p.starts_with("/hop/")) {
            // Each hop lowers the number by one and 0 leads to /png, so /hop/N takes N + 1
            // redirects: /hop/4 goes through 3, 2, 1 and 0 to /png.
            int left = std::stoi(p.substr(5));
            return out.send(302, "", {{"Location", left == 0 ? "/png" : "/hop/" + std::to_string(left - 1)}});
        }
        if (p == "/png") return out.send(200, "\x89PNG", {{"Content-Type", "image/PNG; charset=binary"}});
        if (p == "/html") return out.send(200, "<p>x</p>", {{"Content-Type", "text/html"}});
        if (p == "/bare-slash") return out.send(200, "x", {{"Content-Type", "image/"}});
        if (p == "/blank-sub") return out.send(200, "x", {{"Content-Type", "image/sv g"}});
        // The type is no image either, yet the failure expected below is HTTP 404: the status is
        // judged before the type.
        if (p == "/missing") return out.send(404, "nada", {{"Content-Type", "text/plain"}});
        if (p == "/empty") return out.send(200, "", {{"Content-Type", "image/gif"}});
        if (p == "/limit") return out.send(200, std::string(kRemoteImageLimit, 'x'), {{"Content-Type", "image/jpeg"}});
        if (p == "/over")
            return out.send(200, std::string(kRemoteImageLimit + 1, 'x'), {{"Content-Type", "image/jpeg"}});
        if (p == "/over-stream") {
            out.begin_stream(200, {{"Content-Type", "image/jpeg"}});
            // Six pieces of 1 MiB pass the 5 MiB limit while the body is still arriving, so the
            // size has to be watched during the transfer.
            const std::string piece(1 << 20, 'y');
            for (int i = 0; i < 6 && out.write(piece); ++i) {}
            return out.end_stream();
        }
        if (p == "/silent") {
            // The 10 s cap is longer than the time limits the tests set for this path, so it is
            // the client that gives up first.
            out.wait_for_disconnect(std::chrono::seconds(10));
            return;
        }
        if (p.starts_with("/n/")) return out.send(200, "img" + p.substr(3), {{"Content-Type", "image/png"}});
        out.send(404, "");
    }
    test::FakeHttpServer server_;
};

TEST(RemoteImages, ImageContentTypes) {
    // An accepted type comes back trimmed, in lower case and without parameters; nullopt means no
    // image. "imagem/png" shows that the slash is part of the prefix compared.
    struct Case {
        const char* header;
        std::optional<std::string> type;
    } cases[] = {{"image/PNG; charset=x", "image/png"},
                 {" image/svg+xml ", "image/svg+xml"},
                 {"image/vnd.microsoft.icon", "image/vnd.microsoft.icon"},
                 {"image/", std::nullopt},
                 {"image/sv g", std::nullopt},
                 {"text/html", std::nullopt},
                 {"", std::nullopt},
                 {"imagem/png", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(is_image_content_type(c.header), c.type) << c.header;
}

TEST(RemoteImages, OneFetchAndItsFailures) {
    ImageServer server;
    auto client = remote_image_client();
    auto fetch = [&](std::string_view path) {
        return fetch_remote_image(client, server.url(path), kRemoteImageLimit, loopback_only);
    };

    auto png = fetch("/hop/4");  // five redirects
    ASSERT_TRUE(png) << png.error();
    // A single fetch hands back the header as sent; the tidied type appears only in the data URLs
    // of fetch_remote_images.
    EXPECT_EQ(png->content_type, "image/PNG; charset=binary");
    EXPECT_EQ(png->bytes, "\x89PNG");
    // The last request logged is the one for /png, so this also shows that the Accept header
    // survives the redirects.
    EXPECT_EQ(server.requests().back().header("accept"), "image/*");
    EXPECT_FALSE(fetch("/hop/5"));  // a sixth

    struct Case {
        const char* path;
        const char* failure;
    } cases[] = {{"/html", "não é imagem (text/html)"},
                 {"/bare-slash", "não é imagem (image/)"},
                 {"/blank-sub", "não é imagem (image/sv g)"},
                 {"/missing", "HTTP 404"},
                 {"/over", "grande demais"},
                 {"/over-stream", "grande demais"}};
    for (const auto& c : cases) {
        auto got = fetch(c.path);
        ASSERT_FALSE(got) << c.path;
        EXPECT_EQ(got.error(), c.failure) << c.path;
    }
    // The limit is inclusive: exactly kRemoteImageLimit bytes pass, while one byte more fails as
    // /over.
    auto exact = fetch("/limit");
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->bytes.size(), kRemoteImageLimit);

    // Never this machine or the local network, and never credentials in the address.
    const auto before = server.requests().size();
    auto local = fetch_remote_image(client, server.url("/png"), kRemoteImageLimit, net::is_public_address);
    ASSERT_FALSE(local);
    EXPECT_NE(local.error().find("127.0.0.1 não é permitido"), std::string::npos);
    auto with_user = server.url("/png").replace(7, 0, "eu:senha@");
    EXPECT_FALSE(fetch_remote_image(client, with_user, kRemoteImageLimit, loopback_only));
    EXPECT_FALSE(fetch_remote_image(client, "ftp://127.0.0.1/a.png", kRemoteImageLimit, loopback_only));
    EXPECT_EQ(server.requests().size(), before);
}

TEST(RemoteImages, WholeMessageKeepsItsLimits) {
    ImageServer server;
    auto map = fetch_remote_images(
        {server.url("/png"), server.url("/empty"), server.url("/html"), server.url("/silent"), server.url("/n/1")},
        test_limits());
    // The empty body, the HTML page and the silent path are left out without harming the rest. The
    // size is checked first because operator[] below would add an entry for a missing key.
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map[server.url("/png")], "data:image/png;base64," + text::base64_encode("\x89PNG"));
    EXPECT_EQ(map[server.url("/n/1")], "data:image/png;base64," + text::base64_encode("img1"));

    // Five images of the limit each: four fit in the message's total.
    std::vector<std::string> big;
    // The query makes five distinct URLs, so none is dropped as a repeat. At 5 MiB each, four make
    // 20 MiB and the fifth would make 25.
    for (int i = 0; i < 5; ++i) big.push_back(server.url("/limit?" + std::to_string(i)));
    auto roomy = test_limits();  // 5 MiB each may take a while on a busy machine
    roomy.per_image = std::chrono::seconds(20);
    EXPECT_EQ(fetch_remote_images(big, roomy).size(), 4u);

    // Only the first fifty of sixty are asked for.
    std::vector<std::string> many;
    for (int i = 0; i < 60; ++i) many.push_back(server.url("/n/" + std::to_string(i)));
    const auto before = server.requests().size();
    auto fifty = fetch_remote_images(many, test_limits());
    EXPECT_EQ(fifty.size(), 50u);
    // Counting requests as well as results shows that the last ten URLs were never asked for, not
    // fetched and then thrown away.
    EXPECT_EQ(server.requests().size() - before, 50u);
    EXPECT_FALSE(fifty.contains(many[55]));
}

TEST(RemoteImages, OverallDeadlineKeepsWhatArrived) {
    ImageServer server;
    auto limits = test_limits();
    // One image may take longer than the whole message here, so only the overall deadline of 0.8 s
    // can end the silent requests. Finishing in under 4 s, below the 5 s for one image, proves
    // that it did.
    limits.per_image = std::chrono::seconds(5);
    limits.overall = std::chrono::milliseconds(800);
    std::vector<std::string> urls = {server.url("/n/1")};
    for (int i = 0; i < 6; ++i) urls.push_back(server.url("/silent?" + std::to_string(i)));
    const auto start = std::chrono::steady_clock::now();
    auto map = fetch_remote_images(urls, limits);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(map.size(), 1u);
}

// The message view: with remote images allowed each URL is fetched once and
// every use of it gets the same data URL (one that failed just goes);
// without, nothing is fetched and
// the message reports the images as blocked. Either way no remote reference
// reaches the page.
TEST(MessageView, RemoteImagesAllowedOrBlocked) {
    ImageServer server;
    const std::string png = server.url("/png");
    const std::string raw =
        "From: Bia <bia@exemplo.com.br>\r\nSubject: Boletim\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/html; charset=utf-8\r\n\r\n<p>Olá</p><img src=\"" +
        png + "\"><img src=\"" + png + "\"><img src=\"" + server.url("/missing") + "\">\r\n";
    model::MailSummary summary;
    summary.uid = 5;

    ::testing::internal::CaptureStderr();
    auto allowed = build_message_view(raw, summary, test_limits());
    auto err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(allowed) << allowed.error();
    ASSERT_TRUE(allowed->html);
    const std::string data = "data:image/png;base64," + text::base64_encode("\x89PNG");
    const auto& html = *allowed->html;
    EXPECT_NE(html.find(data), std::string::npos);
    EXPECT_NE(html.find(data, html.find(data) + 1), std::string::npos) << "both uses";
    // The empty path gives the server's base URL, which every remote reference in the message
    // starts with, including the failed /missing one.
    EXPECT_EQ(html.find(server.url("")), std::string::npos);
    EXPECT_FALSE(allowed->remote_images_blocked) << "a failed image only loses its src";
    EXPECT_NE(err.find("[mail] imagem remota descartada"), std::string::npos);
    std::size_t asked = 0;
    for (const auto& r : server.requests()) asked += r.path == "/png";
    EXPECT_EQ(asked, 1u);

    const auto before = server.requests().size();
    // No limits at all means that remote images are not allowed, which is different from allowing
    // them with tight limits.
    auto blocked = build_message_view(raw, summary, std::nullopt);
    ASSERT_TRUE(blocked);
    EXPECT_TRUE(blocked->remote_images_blocked);
    EXPECT_EQ(blocked->html->find(server.url("")), std::string::npos);
    EXPECT_EQ(server.requests().size(), before);

    auto plain = build_message_view("Subject: x\r\n\r\nsó texto\r\n", summary, test_limits());
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->remote_images_blocked);
    EXPECT_EQ(server.requests().size(), before);
}

}  // namespace
}  // namespace kelo::mail
