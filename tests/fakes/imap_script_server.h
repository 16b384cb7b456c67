#pragma once
// A scripted IMAP server on 127.0.0.1 for the cases a real server cannot be
// made to show (a BYE greeting, STARTTLS refused, bytes after the STARTTLS OK,
// an IDLE that is never continued, a NOOP that is never answered). Each
// accepted connection runs the script on a thread of its own; every wait of
// the script is bounded, and the server's destructor ends all of them.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::test {

class ImapScriptConnection {
public:
    virtual ~ImapScriptConnection() = default;
    virtual void send(std::string_view bytes) = 0;
    // The next line from the client without its CRLF; nothing when the
    // client closed, the server stops or `limit` passes.
    virtual std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(10)) = 0;
    // Exactly `n` bytes (a literal's contents).
    virtual std::optional<std::string> read_bytes(std::size_t n,
                                                  std::chrono::milliseconds limit = std::chrono::seconds(10)) = 0;
    // The server side of a TLS handshake with the shared test CA's certificate.
    virtual bool start_tls() = 0;
    // Waits until the client closes the connection (or the server stops).
    virtual bool wait_for_close(std::chrono::milliseconds limit = std::chrono::seconds(10)) = 0;
    virtual void close() = 0;
};

using ImapScript = std::function<void(ImapScriptConnection&)>;

class ImapScriptServer {
public:
    explicit ImapScriptServer(ImapScript script);
    ~ImapScriptServer();
    int port() const;
    // Every line the clients sent, in order (for checks of what went out).
    std::vector<std::string> lines() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelo::test
