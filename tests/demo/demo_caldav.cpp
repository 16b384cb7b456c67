/*
 * Relays HTTP requests to a Radicale server on loopback and widens one kind of answer, the depth 1
 * listing of the account's home. Each request is written out again on a fresh connection, read
 * until the server closes it and split into status, headers and body. For the listing, the handler
 * then asks for each extra calendar by itself and splices the <response> elements into the first
 * answer. Failures on the way down collapse into an empty string, then into status 0, which the
 * client sees as a 502.
 */
#include "demo_caldav.h"

#include <poll.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <string_view>

#include "text/ascii.h"
#include "text/percent.h"

namespace kelo::demo {

namespace {

using Clock = std::chrono::steady_clock;

// Radicale answers on loopback at once; a relayed request that takes
// longer has failed.
constexpr auto kExchangeLimit = std::chrono::seconds(20);
// 64 MiB. The size is checked after each append, and an answer above it is dropped whole, not cut.
constexpr std::size_t kMaxAnswer = 64 * 1024 * 1024;

// Headers are a list of pairs, so repeated names and their order survive the relay.
struct Answer {
    int status = 0;  // 0: no answer
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the peer into an error return, where SIGPIPE would end the process.
        auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The bytes of the answer on `fd` until the server closes it, within the
// limit.
std::string read_answer(int fd) {
    std::string raw;
    // One deadline covers the whole answer, so a server that trickles bytes cannot stretch the
    // limit with each of them.
    const auto deadline = Clock::now() + kExchangeLimit;
    char buf[16384];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) != 1) return {};
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0) return {};
        // Only an orderly close hands the bytes on. Timeouts and errors return an empty string,
        // which parse_answer() turns into status 0.
        if (n == 0) return raw;
        raw.append(buf, static_cast<std::size_t>(n));
        if (raw.size() > kMaxAnswer) return {};
    }
}

// An answer of Radicale's: a head and a body that runs to the end (the
// request asks it to close the connection).
Answer parse_answer(const std::string& raw) {
    Answer a;
    auto head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos || raw.compare(0, 5, "HTTP/") != 0) return a;
    std::string_view head(raw.data(), head_end);
    auto line_end = head.find("\r\n");
    std::string_view status_line = head.substr(0, line_end);
    auto space = status_line.find(' ');
    if (space == std::string_view::npos) return a;
    // "HTTP/1.1 207 Multi-Status" gives the three characters "207". Text that is no number gives
    // 0, the same as no answer.
    a.status = std::atoi(std::string(status_line.substr(space + 1, 3)).c_str());
    // line_end is the end of the line just handled. The head was cut before its closing blank
    // line, so the last header has no CRLF after it and npos ends the loop, also after a
    // `continue`.
    while (line_end != std::string_view::npos) {
        head.remove_prefix(line_end + 2);
        line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name(text::trim_ascii(line.substr(0, colon)));
        // The relay gives its own length and connection handling.
        if (text::iequals_ascii(name, "content-length") || text::iequals_ascii(name, "connection") ||
            text::iequals_ascii(name, "transfer-encoding"))
            continue;
        a.headers.emplace_back(std::move(name), std::string(text::trim_ascii(line.substr(colon + 1))));
    }
    a.body = raw.substr(head_end + 4);
    return a;
}

// One request to Radicale on a connection of its own, with the request's
// own headers (its authorization among them).
Answer exchange(int port, const std::string& method, const std::string& target,
                const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    // The relay has already written its own host, connection and length, and a second copy could
    // contradict them. "Expect" is dropped because the body follows at once, and an interim 100
    // answer would be parsed as the final one.
    for (const auto& [name, value] : headers) {
        if (text::iequals_ascii(name, "host") || text::iequals_ascii(name, "connection") ||
            text::iequals_ascii(name, "content-length") || text::iequals_ascii(name, "transfer-encoding") ||
            text::iequals_ascii(name, "expect"))
            continue;
        req += name + ": " + value + "\r\n";
    }
    req += "\r\n" + body;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string raw;
    // When connecting or sending fails, raw stays empty and the result has status 0.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && send_all(fd, req)) raw = read_answer(fd);
    ::close(fd);
    return parse_answer(raw);
}

// The <response> elements of a multistatus answer of Radicale's, which
// writes them in the default namespace DAV:.
std::string_view responses(std::string_view body) {
    // Takes everything from the first opening tag to the end of the last closing tag, so several
    // elements come out as one piece. The view points into `body`, which must outlive it.
    auto first = body.find("<response>");
    auto last = body.rfind("</response>");
    if (first == std::string_view::npos || last == std::string_view::npos || last < first) return {};
    return body.substr(first, last + std::string_view("</response>").size() - first);
}

}  // namespace

CalDavHome::CalDavHome(const test::RadicaleServer& radicale, std::vector<std::string> calendars)
    : radicale_(radicale), calendars_(std::move(calendars)) {
    // The home's path as the client writes it ("@" as it is or as "%40").
    const std::string home = "/kelo/calendar/dav/" + std::string(test::RadicaleServer::kUser) + "/";
    // Created once the other members are ready, since the handler reads them through `this`. As
    // the last member, server_ is also destroyed before calendars_.
    server_ =
        std::make_unique<test::FakeHttpServer>([this, home](const test::FakeRequest& req, test::FakeResponder& out) {
            const int port = radicale_.port();
            Answer answer = exchange(port, req.method, req.target, req.headers, req.body);
            if (answer.status == 0) return out.send(502, "Radicale did not answer.\n");
            const bool listing =
                req.method == "PROPFIND" && text::percent_decode(req.path) == home && req.header("depth") == "1";
            if (listing && answer.status == 207) {
                auto end = answer.body.rfind("</multistatus>");
                std::string more;
                // The copied headers keep the client's authorization, and with the same body each
                // calendar is asked for the same properties. Depth 0 makes it answer for itself
                // alone.
                auto headers = req.headers;
                for (auto& [name, value] : headers)
                    if (text::iequals_ascii(name, "depth")) value = "0";
                for (const auto& id : calendars_) {
                    Answer one = exchange(port, "PROPFIND",
                                          "/kelo/calendar/dav/" + text::percent_encode_segment(id) + "/events/",
                                          headers, req.body);
                    // A calendar that answers with another status is left out, and the rest of the
                    // listing still goes through.
                    if (one.status == 207) more += responses(one.body);
                }
                // The elements go in just before the closing tag. The body may grow here because
                // parse_answer() dropped Radicale's content-length.
                if (end != std::string::npos) answer.body.insert(end, more);
            }
            out.send(answer.status, std::move(answer.body), std::move(answer.headers));
        });
}

std::string CalDavHome::base_url() const { return server_->base_url() + "/kelo"; }

}  // namespace kelo::demo
