// Peak memory of a 20 MB upload_file_to_collection. The file's content
// arrives as the front end sends it, a JSON array of numbers in the page's
// message, read from a file by the channel's own parser; the upload goes to
// a loopback sink that reads and drops the body. The goal is a peak resident size of at most 4
// times the file size; run it under `/usr/bin/time -v` (bench/upload_memory.sh)
// to see the same peak measured from outside.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/rest_client.h"
#include "commands/api_explorer.h"
#include "json/compact_parse.h"

namespace {

constexpr std::size_t kFileBytes = 20u << 20;

long peak_rss_kib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Writes the page's message for the upload of a file of random bytes, its
// content as a JSON array of numbers, piece by piece.
std::string write_message(std::size_t count) {
    std::string path = "/tmp/kelo-upload-bench-XXXXXX";
    int fd = ::mkstemp(path.data());
    ::close(fd);
    std::ofstream out(path, std::ios::binary);
    std::mt19937 rng(7);
    std::string piece = R"({"cmd":"upload_file_to_collection","args":{"collection":"docs","filename":"big.bin",)"
                        R"("contentType":null,"bytes":[)";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) piece += ',';
        piece += std::to_string(rng() & 0xff);
        if (piece.size() > (1u << 16)) {
            out << piece;
            piece.clear();
        }
    }
    out << piece << "]}}";
    return path;
}

// A loopback server that takes one request after another, drops each body
// and answers with a collection upload's answer.
class SinkServer {
public:
    SinkServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    ~SinkServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void serve() {
        while (!stop_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            handle(c);
            ::close(c);
        }
    }
    static void handle(int c) {
        for (;;) {
            std::string head;
            char buf[65536];
            std::size_t end;
            while ((end = head.find("\r\n\r\n")) == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) return;
                head.append(buf, static_cast<std::size_t>(n));
            }
            std::size_t length = 0;
            if (auto p = head.find("Content-Length: "); p != std::string::npos) length = std::stoul(head.substr(p + 16));
            std::size_t got = head.size() - end - 4;
            while (got < length) {
                ssize_t n = ::recv(c, buf, std::min(sizeof buf, length - got), 0);
                if (n <= 0) return;
                got += static_cast<std::size_t>(n);
            }
            std::string body = R"({"file_id":"65f0a1b2c3d4e5f6a7b8c9d0"})";
            std::string answer = "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
            if (::send(c, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return;
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_UploadFileToCollection20MB(benchmark::State& state) {
    const std::string json_path = write_message(kFileBytes);
    SinkServer sink;
    kelo::api::RestClient client(sink.base_url());
    client.set_token("tok-bench");
    const long before = peak_rss_kib();
    for (auto _ : state) {
        // The page's message, read by the channel's parser; the dispatcher
        // moves the byte array out of it like this.
        std::vector<std::uint8_t> bytes;
        {
            std::ifstream in(json_path, std::ios::binary);
            auto msg = kelo::json::parse_compact(in);
            if (!msg || !(*msg)["args"]["bytes"].is_binary()) {
                state.SkipWithError("the message did not parse into a byte array");
                break;
            }
            bytes = std::move(static_cast<std::vector<std::uint8_t>&>((*msg)["args"]["bytes"].get_binary()));
        }
        auto r = kelo::commands::upload_file_to_collection("docs", "big.bin", std::nullopt, std::move(bytes), client);
        if (!r) state.SkipWithError(r.error().c_str());
    }
    const long peak = peak_rss_kib();
    std::remove(json_path.c_str());
    const double file_kib = static_cast<double>(kFileBytes) / 1024.0;
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
    state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024.0;
    state.counters["peak_over_file"] = static_cast<double>(peak) / file_kib;
    std::printf("upload of %zu MiB: peak resident %.1f MiB = %.2fx the file (goal: at most 4x) %s; %.1f MiB before\n",
                kFileBytes >> 20, static_cast<double>(peak) / 1024.0, static_cast<double>(peak) / file_kib,
                static_cast<double>(peak) <= 4 * file_kib ? "OK" : "OVER", static_cast<double>(before) / 1024.0);
}

BENCHMARK(BM_UploadFileToCollection20MB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
