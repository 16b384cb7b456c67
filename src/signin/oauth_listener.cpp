/*
 * Runs a small HTTP server in a single poll loop: the listener, the optional cancel descriptor and
 * the open connections share one poll call, whose timeout follows the earliest pending time limit.
 * Bytes gather per connection until its head is complete; the request is then parsed, answered and
 * closed, and the verdict decides whether the loop goes on. The socket is bound first, so that the
 * redirect address can name its port, and is then moved into the loop, which owns it until it
 * returns.
 */
#include "signin/oauth_listener.h"

#include <poll.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "html/escape.h"
#include "text/percent.h"
#include "text/unicode_space.h"
#include "text/utf8.h"

namespace kelo::signin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 2048;
// Past this size a head counts as complete and is answered from what has arrived. The check
// follows the append, so a buffer can reach 16384 + 2048 = 18432 bytes.
constexpr std::size_t kMaxHead = 16384;
// After a failed accept the listener can stay readable; without a pause, poll would return at once
// again and again.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
constexpr auto kWriteLimit = std::chrono::seconds(2);
// Connections the system keeps waiting to be accepted; beyond them a
// browser's connection attempt is dropped and retried only a second later.
constexpr int kBacklog = SOMAXCONN;

// The next code point of valid-or-not UTF-8 at `i` (advancing it); a stray
// byte counts as itself.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0x41 is one byte, 0xC2 two, 0xE3 three, 0xF0 four. A
    // continuation byte in lead position falls through to one.
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text shrinks to its lead byte, so the loop below cannot
    // read past the end.
    if (i + static_cast<std::size_t>(len) > s.size()) len = 1;
    // The mask keeps the lead byte's payload bits. For 0xC2 0xA0 it is 0xFF >> 3 = 0x1F, leaving
    // 0x02; shifted by six and joined with 0x20 this gives 0xA0, the no-break space.
    char32_t cp = len == 1 ? b : (b & (0xFF >> (len + 1)));
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += static_cast<std::size_t>(len);
    return cp;
}

// Runs of blanks separate words and yield no empty ones: "GET  / HTTP/1.1" gives three. The words
// are views into `line` and are valid only as long as its text.
std::vector<std::string_view> split_blank_runs(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0, start = 0;
    bool in_word = false;
    while (i < line.size()) {
        // Decoding advances `i`, so the start is kept to end a word before a blank of several
        // bytes.
        std::size_t at = i;
        bool blank = text::is_unicode_space(next_code_point(line, i));
        if (blank && in_word) words.push_back(line.substr(start, at - start));
        if (!blank && !in_word) start = at;
        in_word = !blank;
    }
    if (in_word) words.push_back(line.substr(start));
    return words;
}

std::optional<std::string> form_decode(std::string_view piece) {
    std::string plus(piece);
    // Plus signs are replaced before percent decoding, so an encoded one survives: "a+b%2Bc"
    // becomes "a b+c".
    std::replace(plus.begin(), plus.end(), '+', ' ');
    std::string out = text::percent_decode(plus);
    if (!text::is_valid_utf8(out)) return std::nullopt;
    return out;
}

// Splits at "&" and lets later pairs overwrite earlier ones: "code=x&flag&code=y" gives code "y"
// and an empty flag.
std::map<std::string, std::string> decode_query(std::string_view text) {
    std::map<std::string, std::string> out;
    while (true) {
        std::size_t amp = text.find('&');
        std::string_view piece = text.substr(0, amp);
        std::size_t eq = piece.find('=');
        auto key = form_decode(piece.substr(0, eq));
        // Only the first "=" separates, so "state=a=b" has the value "a=b"; a piece without one
        // gets an empty value.
        auto value = form_decode(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
        if (key && value) out.insert_or_assign(std::move(*key), std::move(*value));
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp + 1);
    }
    return out;
}

// One connection being read.
struct Conn {
    // -1 marks a connection already closed or handed over for its answer; the loop sweeps such
    // entries out after each pass.
    int fd = -1;
    std::string buf;
    Clock::time_point accepted;
    // Fixed when the connection is accepted; bytes that arrive later do not extend it.
    Clock::time_point deadline;
};

// The connection that gives way to a waiting one: of those past their grace,
// the one accepted first; none when there is none. A connection is kept only
// while its request head is incomplete (a complete one is answered at once),
// so one that sent a request line and then nothing gives way as well.
std::vector<Conn>::iterator yielding_conn(std::vector<Conn>& conns, Clock::time_point now,
                                          std::chrono::milliseconds grace) {
    auto found = conns.end();
    for (auto it = conns.begin(); it != conns.end(); ++it) {
        if (now < it->accepted + grace) continue;
        if (found == conns.end() || it->accepted < found->accepted) found = it;
    }
    return found;
}

// When the next connection passes its grace.
std::optional<Clock::time_point> next_yield(const std::vector<Conn>& conns, std::chrono::milliseconds grace) {
    // The result may already lie in the past, which the caller reads as a connection ready to give
    // way now.
    std::optional<Clock::time_point> at;
    for (const auto& c : conns)
        if (!at || c.accepted + grace < *at) at = c.accepted + grace;
    return at;
}

// Resetting to -1 makes a second call harmless, which moved-from listeners and the final cleanup
// rely on.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Writes the whole response (within a short limit), then shuts the sending
// side; failures are ignored.
void write_response(int fd, std::string_view status, std::string_view body) {
    std::string data = loopback_response(status, body);
    std::string_view rest = data;
    // One limit for the whole response, not for each send, since the server loop stands still
    // while writing.
    auto until = Clock::now() + kWriteLimit;
    while (!rest.empty()) {
        // MSG_NOSIGNAL turns a peer that has gone away into an error return; otherwise SIGPIPE
        // could end the process.
        ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n > 0) {
            rest.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Recomputed on each wait, so a reader that drains slowly cannot stretch the total.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd p{fd, POLLOUT, 0};
            if (left > 0 && ::poll(&p, 1, static_cast<int>(left)) > 0) continue;
        }
        break;
    }
    ::shutdown(fd, SHUT_WR);
}

enum class Verdict { Wait, Code, Refused };

// `result` holds the authorization code for Code and the user's text for Refused; for Wait it
// stays empty.
struct Answer {
    Verdict verdict = Verdict::Wait;
    std::string result;
};

// Answers one complete request and says whether the wait is over.
Answer answer_request(int fd, std::string_view head, std::string_view expected_state,
                      const DescribeRedirectError& describe) {
    auto req = parse_loopback_request(head);
    if (!req) {
        write_response(fd, "400 Bad Request", "");
        return {};
    }
    // The redirect address has no path, so the browser asks for "/". A side request such as
    // "/favicon.ico" gets a 404 and the wait goes on.
    if (req->path != "/") {
        write_response(fd, "404 Not Found", "");
        return {};
    }
    auto state = req->query.find("state");
    // Checked before error and code, so a request without this attempt's state can neither end the
    // wait with a failure nor supply a code.
    if (state == req->query.end() || state->second != expected_state) {
        write_response(fd, "400 Bad Request",
                       loopback_page_html("Pedido recusado",
                                          "Este endereço não corresponde ao login em andamento no Kelo Client."));
        return {};
    }
    // An error wins over a code when the redirect carries both.
    if (auto err = req->query.find("error"); err != req->query.end()) {
        auto desc = req->query.find("error_description");
        std::string text =
            describe(err->second, desc == req->query.end() ? std::string_view() : std::string_view(desc->second));
        write_response(fd, "200 OK", loopback_page_html("Login não concluído", text));
        return {Verdict::Refused, std::move(text)};
    }
    // An empty code counts as missing: the request falls through to the 400 below and the wait
    // continues.
    if (auto code = req->query.find("code"); code != req->query.end() && !code->second.empty()) {
        write_response(fd, "200 OK",
                       loopback_page_html("Pronto, pode voltar ao Kelo Client.", "Já pode fechar esta aba."));
        return {Verdict::Code, code->second};
    }
    write_response(fd, "400 Bad Request", "");
    return {};
}

// Takes the connections waiting in the backlog while there is room for
// them, each past the slots in place of one that gives way.
void accept_waiting(int listener, std::vector<Conn>& conns, const LoopbackWait& wait,
                    Clock::time_point& accept_paused_until) {
    while (true) {
        const auto now = Clock::now();
        auto yielding = conns.end();
        // With all slots taken, the connection to give up is chosen first but closed only after
        // accept succeeds, so none is lost when the backlog turns out to be empty.
        if (conns.size() >= wait.max_connections) {
            yielding = yielding_conn(conns, now, wait.request_line_grace);
            if (yielding == conns.end()) return;
        }
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // An empty backlog or an interrupted call simply returns to the loop. Other errors,
            // such as running out of descriptors, pause accepting while the open connections are
            // still served.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) accept_paused_until = now + kAcceptPause;
            return;
        }
        if (yielding != conns.end()) {
            close_fd(yielding->fd);
            // The erase invalidates iterators into the vector, so the candidate is looked up
            // afresh on each turn.
            conns.erase(yielding);
        }
        conns.push_back({fd, {}, now, now + wait.connection_limit});
    }
}

int poll_ms(Clock::time_point until) {
    // The cast drops fractions of a millisecond, and the added one keeps poll from waking just
    // early and spinning: 0.4 ms left becomes 0, then 1. A time 5 ms past gives -4, clamped to 0.
    // Waits above a minute are cut to 60,000 ms, and the loop then computes the rest anew.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
}

}  // namespace

std::optional<LoopbackRequest> parse_loopback_request(std::string_view head) {
    if (head.empty()) return std::nullopt;
    // Without a line feed the whole head is taken as the request line.
    std::string_view line = head.substr(0, head.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto words = split_blank_runs(line);
    // The version is not required: "GET /" has the two words needed, while "get /" fails the exact
    // comparison.
    if (words.size() < 2 || words[0] != "GET") return std::nullopt;
    std::string_view target = words[1];
    // Splits at the first "?" only; any further one stays in the query.
    std::size_t q = target.find('?');
    LoopbackRequest req;
    req.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) req.query = decode_query(target.substr(q + 1));
    return req;
}

std::string loopback_page_html(std::string_view title, std::string_view message) {
    return fmt::format(
        "<!doctype html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Kelo Client</title></head>"
        "<body style=\"font-family:sans-serif;max-width:32em;margin:4em auto;text-align:center\">"
        "<h2>{}</h2><p>{}</p></body></html>",
        html::html_escape(title), html::html_escape(message));
}

std::string loopback_response(std::string_view status, std::string_view body) {
    // The length is in bytes, as the header requires: an "é" in UTF-8 counts as two.
    return fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n"
        "Cache-Control: no-store\r\n\r\n{}",
        status, body.size(), body);
}

std::expected<LoopbackListener, std::string> LoopbackListener::bind() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname then writes the chosen one back into
    // `addr`.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, kBacklog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Taken before the close, which may overwrite errno.
        std::string err = std::strerror(errno);
        ::close(fd);
        return std::unexpected(std::move(err));
    }
    return LoopbackListener(fd, ntohs(addr.sin_port));
}

// The source is left with -1, so its destructor closes nothing and the socket has one owner.
LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
    // Without this check a self-move would close the socket it is meant to keep.
    if (this != &other) {
        close_fd(fd_);
        fd_ = std::exchange(other.fd_, -1);
        port_ = other.port_;
    }
    return *this;
}

LoopbackListener::~LoopbackListener() { close_fd(fd_); }

std::string LoopbackListener::redirect_uri() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::expected<std::string, LoopbackFailure> run_loopback_server(LoopbackListener listener,
                                                                std::string_view expected_state,
                                                                const DescribeRedirectError& describe,
                                                                const LoopbackWait& wait) {
    std::vector<Conn> conns;
    // Closes what is still open on every way out of the loop. It is declared after `conns` and so
    // destroyed first, while the vector still exists.
    struct CloseAll {
        std::vector<Conn>& c;
        ~CloseAll() {
            for (auto& x : c) close_fd(x.fd);
        }
    } close_all{conns};
    Clock::time_point accept_paused_until{};
    while (true) {
        auto now = Clock::now();
        // Tested before the deadline, so a wait that was cancelled and has also run out reports
        // Cancelled.
        if (wait.cancel && wait.cancel->cancelled())
            return std::unexpected(LoopbackFailure{LoopbackFailure::Kind::Cancelled, {}});
        if (now >= wait.deadline) return std::unexpected(LoopbackFailure{LoopbackFailure::Kind::TimedOut, {}});
        // Connections past their limit close unanswered.
        std::erase_if(conns, [&](Conn& c) {
            if (now < c.deadline) return false;
            close_fd(c.fd);
            return true;
        });

        std::vector<pollfd> fds;
        Clock::time_point wake = wait.deadline;
        // With every slot taken, a waiting connection is taken only in place
        // of one that gives way.
        const bool full = conns.size() >= wait.max_connections;
        const auto yield_at = full ? next_yield(conns, wait.request_line_grace) : std::nullopt;
        // There is room when a slot is free or a connection has outlived its grace. With 64 slots
        // taken and the oldest accepted 100 ms ago, the listener stays out of the poll and the
        // loop wakes 150 ms later.
        const bool room = !full || (yield_at && *yield_at <= now);
        bool listening = room && now >= accept_paused_until;
        if (listening)
            fds.push_back({listener.fd(), POLLIN, 0});
        else if (room)
            wake = std::min(wake, accept_paused_until);
        else if (yield_at)
            wake = std::min(wake, *yield_at);
        if (wait.cancel) fds.push_back({wait.cancel->fd(), POLLIN, 0});
        // Entry k of `fds` belongs to connection k - first_conn. `conns` must therefore keep its
        // size and order until the pass below is over.
        std::size_t first_conn = fds.size();
        for (auto& c : conns) {
            fds.push_back({c.fd, POLLIN, 0});
            wake = std::min(wake, c.deadline);
        }
        int n = ::poll(fds.data(), fds.size(), poll_ms(wake));
        if (n < 0 && errno != EINTR) return std::unexpected(LoopbackFailure{LoopbackFailure::Kind::TimedOut, {}});
        // A timeout or an interrupted poll starts the next round, where the checks at the top
        // decide whether the wait is over.
        if (n <= 0) continue;

        // Requests first: a connection that is ready is answered before new ones are taken.
        for (std::size_t k = first_conn; k < fds.size(); ++k) {
            // Hang-ups and errors count as ready too; recv then tells them apart from data.
            if (fds[k].revents == 0) continue;
            Conn& c = conns[k - first_conn];
            char chunk[kReadChunk];
            ssize_t got = ::recv(c.fd, chunk, sizeof chunk, 0);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            // Marked with -1 and not erased here, which would shift the entries still to be
            // visited.
            if (got < 0) {
                close_fd(c.fd);
                continue;
            }
            if (got > 0) c.buf.append(chunk, static_cast<std::size_t>(got));
            // A peer that shuts its sending side ends the head as well, so a request line without
            // the closing blank line is still answered.
            bool complete = got == 0 || c.buf.find("\r\n\r\n") != std::string::npos || c.buf.size() > kMaxHead;
            if (!complete) continue;
            // Taken out of the entry, so that a return below does not have the cleanup close the
            // same descriptor twice.
            int fd = std::exchange(c.fd, -1);
            // Text that is not valid UTF-8 is dropped without an answer, and the wait goes on.
            if (!text::is_valid_utf8(c.buf)) {
                ::close(fd);
                continue;
            }
            Answer a = answer_request(fd, c.buf, expected_state, describe);
            ::close(fd);
            if (a.verdict == Verdict::Code) return a.result;
            if (a.verdict == Verdict::Refused)
                return std::unexpected(LoopbackFailure{LoopbackFailure::Kind::Refused, std::move(a.result)});
        }
        // Swept before accepting, so that slots freed in this pass are used before any connection
        // has to give way.
        std::erase_if(conns, [](const Conn& c) { return c.fd < 0; });

        // Entry 0 is the listener only when it was added this round; otherwise it may be the
        // cancel descriptor or a connection.
        if (listening && fds[0].revents != 0) accept_waiting(listener.fd(), conns, wait, accept_paused_until);
    }
}

}  // namespace kelo::signin
