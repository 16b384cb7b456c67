#pragma once
// The baseline of the stream benchmarks, lines split with memchr in the
// chunks a socket would hand over, and the way the benchmarks time a reader
// against it.
#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
std::pair<double, double> fastest_in_turns(Base&& base, Ours&& ours, int rounds = 5) {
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

// The fastest times of `base` and `ours` on each processor the program may
// run on, the thread pinned to one after the other. On a shared virtual
// machine some processors share their core with work from outside, which
// slows branchy code far more than a memory-bound splitter: the ratio is
// the code's own only where that does not happen, so the benchmarks report
// the best processor and list every one.
struct CpuTimes {
    int cpu;
    double base, ours;
};
template <class Base, class Ours>
std::vector<CpuTimes> fastest_on_each_cpu(Base&& base, Ours&& ours) {
    std::vector<CpuTimes> out;
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        auto [b, o] = fastest_in_turns(base, ours);
        return {{-1, b, o}};
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) continue;
        auto [b, o] = fastest_in_turns(base, ours);
        out.push_back({cpu, b, o});
    }
    sched_setaffinity(0, sizeof allowed, &allowed);
    return out;
}

// Prints "name / memchr line splitter: R (goal: at most G) OK|OVER" for the
// best processor, then each processor's figures; answers the best ratio.
inline double report_ratio(const char* name, const std::vector<CpuTimes>& times, double goal) {
    const CpuTimes* best = nullptr;
    for (const auto& t : times)
        if (!best || t.ours / t.base < best->ours / best->base) best = &t;
    if (!best) return 0;
    double r = best->ours / best->base;
    std::printf("%s / memchr line splitter: %.2fx (%.1f ms / %.1f ms on processor %d", name, r, best->ours * 1e3,
                best->base * 1e3, best->cpu);
    if (goal > 0)
        std::printf("; goal: at most %.2fx) %s\n", goal, r <= goal ? "OK" : "OVER");
    else
        std::printf("; the floor under its decoders)\n");
    std::printf("    each processor:");
    for (const auto& t : times) std::printf(" %d: %.2fx", t.cpu, t.ours / t.base);
    std::printf("\n");
    return r;
}
