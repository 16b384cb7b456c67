#pragma once
// The baseline of the stream benchmarks, lines split with memchr in the
// chunks a socket would hand over, and the way the benchmarks time a reader
// against it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

// Answers how many lines there were.
inline std::size_t memchr_lines(std::string_view s, std::size_t chunk_bytes) {
    std::string partial;
    std::size_t lines = 0;
    for (std::size_t off = 0; off < s.size(); off += chunk_bytes) {
        const char* p = s.data() + off;
        const char* end = p + std::min(chunk_bytes, s.size() - off);
        while (p < end) {
            auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (!nl) {
                partial.append(p, static_cast<std::size_t>(end - p));
                break;
            }
            std::string_view line(p, static_cast<std::size_t>(nl - p));
            if (!partial.empty()) {
                partial.append(line);
                line = partial;
            }
            ++lines;
            benchmark::DoNotOptimize(line.data());
            partial.clear();
            p = nl + 1;
        }
    }
    return lines;
}

// Runs `base` and `ours` in turns, `rounds` times each, and answers the
// fastest time of each in seconds: both meet the same state of the machine,
// and noise only ever adds time.
template <class Base, class Ours>
std::pair<double, double> fastest_in_turns(Base&& base, Ours&& ours, int rounds = 15) {
    auto seconds = [](auto& run) {
        auto t0 = std::chrono::steady_clock::now();
        run();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    double b = 1e30, o = 1e30;
    for (int i = 0; i < rounds; ++i) {
        b = std::min(b, seconds(base));
        o = std::min(o, seconds(ours));
    }
    return {b, o};
}
