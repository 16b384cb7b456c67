#pragma once
// A loopback HTTP relay in front of a CalDAV server (dav_server.h) that may
// do what the protocol lets a server do and the real one does not: every
// request goes on to the server as it came, and its answer comes back with
// its status, body, ETag and Content-Type, unless a hook of the test answers
// it first or changes the answer. Listens on 127.0.0.1 on a port of its own;
// stops with the object.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fakes/http_server.h"

namespace kelo::test {

struct DavReply {
    int status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct DavRelayHooks {
    // An answer of its own for a request, which then does not reach the server.
    std::function<std::optional<DavReply>(const FakeRequest&)> answer;
    // Changes the server's answer to a request before it goes back.
    std::function<void(const FakeRequest&, DavReply&)> rewrite;
};

class DavRelay {
public:
    DavRelay(int server_port, DavRelayHooks hooks);  // throws std::runtime_error when it cannot listen
    ~DavRelay();
    DavRelay(const DavRelay&) = delete;
    DavRelay& operator=(const DavRelay&) = delete;

    // "http://127.0.0.1:PORT" followed by `prefix` (the server's "/kelo").
    std::string base_url(std::string_view prefix = "/kelo") const;
    std::vector<FakeRequest> requests() const;  // every request received, in order

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Another spelling of the same path, as a server may list it (RFC 3986
// lets it choose): "%40" written as "@", the unreserved "-", "." , "_" and
// "~" percent-encoded, and every other percent-encoded octet in lower-case
// hex. "/a/x-1%40b.ics" becomes "/a/x%2d1@b%2eics".
std::string respelled_path(std::string_view path);

// `body` with the text of every href element (any prefix) passed through
// `respell`, the n-th one counted from 0.
std::string respell_hrefs(std::string_view body, const std::function<std::string(std::string_view, int)>& respell);

// What a server that tells paths apart byte for byte does, for the hooks of
// a relay in front of one that decodes them: a member is known by the
// spelling of the path it was written at (the PUT that created it, or
// add()), listed in that spelling and not found under any other. Members it
// does not know pass as they are. Thread-safe.
class LiteralPaths {
public:
    void add(std::string_view path);  // a member written at `path` past the relay
    // 404 to a GET, HEAD, PUT or DELETE of a known member in another spelling.
    std::optional<DavReply> refuse(const FakeRequest& r);
    // Notes a member that a PUT created or a DELETE removed, and respells
    // the hrefs of a multistatus answer as their members were written.
    void note(const FakeRequest& r, DavReply& reply);
    std::vector<std::string> refused() const;  // the paths of the refused requests, in order

private:
    mutable std::mutex mu_;
    std::map<std::string, std::string> written_;  // decoded path -> path as written
    std::vector<std::string> refused_;
};

}  // namespace kelo::test
