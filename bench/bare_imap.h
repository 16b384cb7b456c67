#pragma once
// The floor of an IMAP page that owes nothing to our client: one plain
// loopback socket, logged in, on which a page is the EXAMINE of INBOX and
// the FETCH of a range with the summary items, each answer read up to its
// tagged completion and not parsed at all. (libcurl's IMAP stops with a
// receive error part-way through such a FETCH answer, so it cannot serve.)
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "mail/messages/summaries.h"
#include "net/imap/command.h"

class BareImap {
public:
    BareImap() = default;
    BareImap(const BareImap&) = delete;
    BareImap& operator=(const BareImap&) = delete;
    ~BareImap() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Connects to 127.0.0.1:`port` and logs in; false on any failure.
    bool open(int port, const std::string& user, const std::string& password) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
        const std::string login =
            "L LOGIN " + kelo::net::imap::quote(user) + " " + kelo::net::imap::quote(password) + "\r\n";
        return until("\r\n") && send(login) && until("L OK") && send("E EXAMINE INBOX\r\n") && until("E OK");
    }

    // One page: the sequence numbers `first`..`last` of INBOX. The bytes of
    // the FETCH answer stay in buffer() until the next page.
    bool page(std::uint32_t first, std::uint32_t last) {
        buf_.clear();
        if (!send("E EXAMINE INBOX\r\n") || !until("\r\nE OK")) return false;
        buf_.clear();
        const std::string request = "F FETCH " + std::to_string(first) + ":" + std::to_string(last) + " " +
                                    std::string(kelo::mail::kSummaryItems) + "\r\n";
        return send(request) && until("\r\nF OK");
    }

    const std::string& buffer() const { return buf_; }

private:
    bool until(const std::string& end) {
        char chunk[65536];
        while (buf_.find(end) == std::string::npos) {
            auto n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    }
    bool send(const std::string& line) { return ::send(fd_, line.data(), line.size(), 0) == ssize_t(line.size()); }

    int fd_ = -1;
    std::string buf_;
};
