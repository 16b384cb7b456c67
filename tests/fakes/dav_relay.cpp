/*
 * Forwards HTTP requests from a loopback listener to a server on another local port, and changes
 * how paths are spelled on the way. A request goes first to the answer hook; if that gives
 * nothing, pass_on sends it to the server and the rewrite hook may change the reply. LiteralPaths
 * fits these hooks: refuse has the shape of the first and note that of the second. Both work on
 * one map of known spellings, which add and note fill.
 */
#include "fakes/dav_relay.h"

#include <strings.h>

#include <cctype>
#include <chrono>

#include "net/http_client.h"
#include "text/percent.h"

namespace kelo::test {

namespace {

// The headers the relay's own client sets.
bool hop_header(const std::string& name) {
    for (const char* own : {"host", "content-length", "connection", "transfer-encoding", "expect"})
        if (strcasecmp(name.c_str(), own) == 0) return true;
    return false;
}

bool hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The path of an href (an absolute URL loses its origin), decoded: the one
// name of a member, however it is spelled.
std::string member_key(std::string_view href) {
    if (const std::size_t scheme = href.find("://"); scheme != std::string_view::npos) {
        const std::size_t path = href.find('/', scheme + 3);
        href = path == std::string_view::npos ? std::string_view("/") : href.substr(path);
    }
    return text::percent_decode(href);
}

}  // namespace

// The relay's handler captures this object's address, so the object must not move; DavRelay keeps
// it behind a pointer.
struct DavRelay::Impl {
    Impl(int port, DavRelayHooks h)
        : server_port(port),
          hooks(std::move(h)),
          http(),
          relay([this](const FakeRequest& r, FakeResponder& res) { handle(r, res); }) {}

    // Repeats the request to the server and reduces the answer to a DavReply. When the client gets
    // no answer, the result is a 502 with an empty body, which still passes through the rewrite
    // hook.
    DavReply pass_on(const FakeRequest& r) {
        net::HttpRequest req;
        req.method = r.method;
        req.url = "http://127.0.0.1:" + std::to_string(server_port) + r.target;
        for (const auto& [name, value] : r.headers)
            if (!hop_header(name)) req.headers.add(name, value);
        req.body = r.body;
        req.max_redirects = 0;
        req.total_timeout = std::chrono::seconds(20);
        auto got = http.send(req);
        if (!got) return {502, "", {}};
        DavReply out{static_cast<int>(got->status), got->body, {}};
        for (const char* name : {"ETag", "Content-Type"})
            if (auto v = got->headers.get(name)) out.headers.emplace_back(name, *v);
        return out;
    }

    // An answer from the first hook skips the rewrite hook as well as the server, so a request
    // that LiteralPaths::refuse turns down there does not reach note.
    void handle(const FakeRequest& r, FakeResponder& res) {
        std::optional<DavReply> reply = hooks.answer ? hooks.answer(r) : std::nullopt;
        if (!reply) {
            reply = pass_on(r);
            if (hooks.rewrite) hooks.rewrite(r, *reply);
        }
        res.send(reply->status, std::move(reply->body), std::move(reply->headers));
    }

    int server_port;
    DavRelayHooks hooks;
    net::HttpClient http;
    FakeHttpServer relay;  // last: its threads end before the rest goes
};

DavRelay::DavRelay(int server_port, DavRelayHooks hooks)
    : impl_(std::make_unique<Impl>(server_port, std::move(hooks))) {}

DavRelay::~DavRelay() = default;

std::string DavRelay::base_url(std::string_view prefix) const { return impl_->relay.base_url() + std::string(prefix); }

std::vector<FakeRequest> DavRelay::requests() const { return impl_->relay.requests(); }

std::string respelled_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        // A "%" without two hex digits behind it is copied as it is.
        if (c == '%' && i + 2 < path.size() && hex_digit(path[i + 1]) && hex_digit(path[i + 2])) {
            const std::string octet{static_cast<char>(std::tolower(path[i + 1])),
                                    static_cast<char>(std::tolower(path[i + 2]))};
            out += octet == "40" ? std::string("@") : "%" + octet;
            i += 2;
        } else if (c == '-' || c == '.' || c == '_' || c == '~') {
            const auto u = static_cast<unsigned char>(c);
            out += '%';
            // The high four bits come first: "." is 0x2E and becomes "%2e".
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// Copies the body in stretches: `at` is the first byte not yet written to `out`, so what lies
// outside the href texts comes through unchanged. An unclosed tag or a missing end tag stops the
// scan, and the rest is appended as it stands.
std::string respell_hrefs(std::string_view body, const std::function<std::string(std::string_view, int)>& respell) {
    std::string out;
    int n = 0;
    std::size_t at = 0;
    for (std::size_t lt = body.find('<'); lt != std::string_view::npos; lt = body.find('<', lt + 1)) {
        const std::size_t gt = body.find('>', lt);
        if (gt == std::string_view::npos) break;
        const std::string_view name = body.substr(lt + 1, gt - lt - 1);  // "href" or "x:href"
        if (!(name == "href" || name.ends_with(":href")) || name.find(' ') != std::string_view::npos) continue;
        const std::string close = "</" + std::string(name) + ">";
        const std::size_t end = body.find(close, gt + 1);
        if (end == std::string_view::npos) break;
        out += body.substr(at, gt + 1 - at);
        out += respell(body.substr(gt + 1, end - gt - 1), n++);
        out += close;
        at = end + close.size();
        // The loop searches on from lt + 1, which is now the first byte after the end tag.
        lt = at - 1;
    }
    out += body.substr(at);
    return out;
}

void LiteralPaths::add(std::string_view path) {
    std::lock_guard lock(mu_);
    // Replaces a spelling already known, while a PUT seen by note keeps it.
    written_.insert_or_assign(member_key(path), std::string(path));
}

std::optional<DavReply> LiteralPaths::refuse(const FakeRequest& r) {
    if (r.method != "GET" && r.method != "HEAD" && r.method != "PUT" && r.method != "DELETE") return std::nullopt;
    std::lock_guard lock(mu_);
    auto it = written_.find(member_key(r.path));
    if (it == written_.end() || it->second == r.path) return std::nullopt;
    refused_.push_back(r.path);
    return DavReply{404, "", {}};
}

// The lock is held while the hrefs are respelled, so the lambda reads written_ without locking;
// taking mu_ again there would deadlock.
void LiteralPaths::note(const FakeRequest& r, DavReply& reply) {
    std::lock_guard lock(mu_);
    // Only 201 counts as a creation, so a PUT that updates a member and answers 204 leaves the map
    // alone.
    if (r.method == "PUT" && reply.status == 201) written_.try_emplace(member_key(r.path), r.path);
    if (r.method == "DELETE" && reply.status >= 200 && reply.status < 300) written_.erase(member_key(r.path));
    if (reply.status != 207) return;
    reply.body = respell_hrefs(reply.body, [this](std::string_view href, int) {
        auto it = written_.find(member_key(href));
        return it == written_.end() ? std::string(href) : it->second;
    });
}

std::vector<std::string> LiteralPaths::refused() const {
    std::lock_guard lock(mu_);
    return refused_;
}

}  // namespace kelo::test
