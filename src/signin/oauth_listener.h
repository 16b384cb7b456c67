#pragma once
// The one-shot HTTP listener on 127.0.0.1 that receives the browser's
// redirect at the end of an OAuth sign-in. It answers every request with a
// small page, keeps waiting after requests that are not the awaited redirect
// (another path, a missing or different state, no code), and ends at the
// first redirect that carries the expected state: with the authorization code,
// or with the provider's error turned into a text for the user.
//
// Connections are served side by side, each within a total limit of its own
// (10 s by default), so an idle browser preconnect or a slow local process
// never holds the listener up. When every slot is taken and another
// connection waits, the oldest one whose request head is not complete within
// a short grace gives way to it (closed unanswered): local processes that
// hold many idle or stalled connections, and reopen each one dropped, cannot
// keep the browser's redirect waiting. The wait as a whole ends at the caller's
// deadline or when its cancel token fires, closing every connection unanswered.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel.h"
#include "net/byte_stream.h"

namespace kelo::signin {

struct LoopbackRequest {
    std::string path;                          // the target before the first "?", not decoded
    std::map<std::string, std::string> query;  // decoded; a later duplicate wins
};

// The request line of `head` (up to the first line feed) as method, target and
// version; nothing unless the method is exactly "GET" and a target follows.
// Query pairs are form-decoded ("+" is a blank, %XX a byte); a pair whose key
// or value is not valid UTF-8 afterwards is dropped.
std::optional<LoopbackRequest> parse_loopback_request(std::string_view head);

// The one-line result page (pt-BR) with the title and message escaped
// (html::html_escape).
std::string loopback_page_html(std::string_view title, std::string_view message);

// The HTTP response the listener writes: the head for `status` ("200 OK")
// with the body's length, then the body.
std::string loopback_response(std::string_view status, std::string_view body);

// A listening TCP socket on 127.0.0.1 on a port the system chose.
class LoopbackListener {
public:
    // Fails with the system's error text.
    static std::expected<LoopbackListener, std::string> bind();
    LoopbackListener(LoopbackListener&& other) noexcept;
    LoopbackListener& operator=(LoopbackListener&& other) noexcept;
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    ~LoopbackListener();

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT": no path, no trailing slash.
    std::string redirect_uri() const;
    int fd() const { return fd_; }

private:
    LoopbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Turns the redirect's "error" and "error_description" (empty when absent)
// into the text shown on the page and returned as the sign-in's failure.
using DescribeRedirectError = std::function<std::string(std::string_view error, std::string_view description)>;

struct LoopbackWait {
    net::Deadline deadline;                              // the whole wait
    CancelPtr cancel;                                    // optional
    std::chrono::milliseconds connection_limit{10'000};  // per connection, reading included
    std::size_t max_connections = 64;                    // served at once; more wait in the backlog
    // How long a connection keeps its slot without a complete request head
    // while another waits for one.
    std::chrono::milliseconds request_line_grace{250};
};

struct LoopbackFailure {
    enum class Kind { Refused, TimedOut, Cancelled };
    Kind kind = Kind::Refused;
    std::string text;  // Refused: the describe function's text
};

// Serves `listener` until the awaited redirect arrives (the code), the
// redirect carries an error (Refused), the deadline passes or the cancel
// token fires. The listener is closed when it returns.
std::expected<std::string, LoopbackFailure> run_loopback_server(LoopbackListener listener,
                                                                std::string_view expected_state,
                                                                const DescribeRedirectError& describe,
                                                                const LoopbackWait& wait);

}  // namespace kelo::signin
