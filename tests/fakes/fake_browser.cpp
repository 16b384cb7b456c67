/*
 * Plays the browser's part of a sign-in on background threads: `open_url` records the address and
 * starts a visit, which sends the optional early traffic to the listener and then follows the real
 * address. Pages, addresses and held sockets are shared under `mu_`.
 */
#include "fakes/fake_browser.h"

#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "net/http_client.h"
#include "text/percent.h"

namespace kelo::test {
namespace {

int connect_local(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string page_of(const std::expected<net::HttpResponse, net::HttpError>& r) {
    if (!r) return "error: " + r.error().message;
    return std::to_string(r->status) + " " + r->body;
}

std::expected<net::HttpResponse, net::HttpError> get(const std::string& url, int redirects) {
    net::HttpClient http;
    net::HttpRequest req;
    req.url = url;
    req.max_redirects = redirects;
    req.total_timeout = std::chrono::seconds(20);
    return http.send(req);
}

}  // namespace

int redirect_port(const std::string& authorize_url) {
    auto q = authorize_url.find('?');
    for (const auto& [k, v] : text::parse_form(q == std::string::npos ? "" : authorize_url.substr(q + 1)))
        if (k == "redirect_uri") return std::stoi(v.substr(v.rfind(':') + 1));
    return 0;
}

FakeBrowser::~FakeBrowser() {
    // Visits may still add to `held_`, so they are joined before its sockets are closed.
    wait();
    for (int fd : held_) ::close(fd);
}

Result<void> FakeBrowser::open_url(const std::string& url) {
    std::lock_guard lk(mu_);
    urls_.push_back(url);
    if (script_.follow) visits_.emplace_back([this, url] { visit(url); });
    return {};
}

std::vector<std::string> FakeBrowser::urls() const {
    std::lock_guard lk(mu_);
    return urls_;
}

std::vector<std::string> FakeBrowser::pages() const {
    std::lock_guard lk(mu_);
    return pages_;
}

void FakeBrowser::wait() {
    std::vector<std::thread> visits;
    {
        // The threads are taken out under the lock but joined without it, because a running visit
        // needs `mu_` to store its page.
        std::lock_guard lk(mu_);
        visits.swap(visits_);
    }
    for (auto& t : visits) t.join();
}

void FakeBrowser::visit(std::string url) {
    int port = redirect_port(url);
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    auto note = [&](std::string page) {
        std::lock_guard lk(mu_);
        pages_.push_back(std::move(page));
    };
    if (script_.preconnect) {
        int fd = connect_local(port);
        std::lock_guard lk(mu_);
        held_.push_back(fd);
    }
    if (script_.favicon_first) note(page_of(get(base + "/favicon.ico", 0)));
    if (script_.wrong_state_first) note(page_of(get(base + "/?code=stolen&state=another", 0)));
    note(page_of(get(url, 5)));
}

}  // namespace kelo::test
