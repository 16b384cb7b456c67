/*
 * Gives a benchmark's client a real socket to talk to, served by one background thread. The
 * constructor builds the response and has the listening port before it starts the thread, so
 * base_url() holds from then on. The thread takes one connection at a time and stays with it until
 * the client closes, while others wait in the backlog. Clients therefore close their connections
 * before the server is destroyed, because the destructor joins that thread.
 */
#pragma once
// A loopback HTTP/1.1 server for benchmarks: keeps each connection open for
// request after request, reads (and drops) each request body and answers
// every request with one fixed response.
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

class LoopbackServer {
public:
    LoopbackServer(int status, std::string content_type, std::string body)
        : answer_("HTTP/1.1 " + std::to_string(status) + " OK\r\nContent-Type: " + content_type +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, so the kernel picks a free one, and getsockname below reads back
        // which.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        ::shutdown(fd_, SHUT_RDWR);
        // The shutdown wakes a blocked accept with an error, which ends serve(). Closing waits for
        // the join, so the thread cannot call accept on a descriptor number already given to
        // something else.
        thread_.join();
        ::close(fd_);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void serve() {
        for (;;) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            handle(c);
            ::close(c);
        }
    }
    void handle(int c) const {
        std::string buf;
        char chunk[65536];
        for (;;) {
            std::size_t end;
            while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
                ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
                if (n <= 0) return;
                buf.append(chunk, static_cast<std::size_t>(n));
            }
            std::size_t length = 0;
            auto p = buf.find("Content-Length: ");
            if (p == std::string::npos) p = buf.find("content-length: ");
            if (p != std::string::npos && p < end) length = std::stoul(buf.substr(p + 16));
            // With the header end at 96 and 150 bytes read, 50 bytes of the body are already here.
            std::size_t have = buf.size() - end - 4;
            while (have < length) {
                ssize_t n = ::recv(c, chunk, std::min(sizeof chunk, length - have), 0);
                if (n <= 0) return;
                have += static_cast<std::size_t>(n);
            }
            // Body bytes read in the loop above were not added to buf, so the count is held to its
            // size. Bytes past the body stay: they begin the next request.
            buf.erase(0, std::min(buf.size(), end + 4 + length));
            if (::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL) < 0) return;
        }
    }

    std::string answer_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};
