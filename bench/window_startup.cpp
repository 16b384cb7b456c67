// Start-up to the first answered `ping`: the real application (context,
// services, stores, session restore, plugins, the window) against a minimal
// WebKitGTK program that loads the same embedded page from a custom scheme
// with the same injected script. Each start is a fresh process, timed from
// fork until the page's ping has its answer. Goal: at most 1.3 times.
#include "window_child.h"

int main(int argc, char** argv) {
    int code = 0;
    if (window_bench::child_main(argc, argv, code)) return code;
    constexpr int kStarts = 7;
    std::vector<double> real, bare;
    for (int i = 0; i < kStarts; ++i) {
        bare.push_back(window_bench::spawn(argv[0], "bare", "").ready_ms);
        real.push_back(window_bench::spawn(argv[0], "real", "").ready_ms);
    }
    double r = window_bench::median(real), b = window_bench::median(bare);
    std::printf(
        "start-up to the first answered ping, median of %d starts: real window %.0f ms, bare web view "
        "%.0f ms: %.2fx (goal: at most 1.3x) %s\n",
        kStarts, r, b, r / b, r > 0 && b > 0 && r / b <= 1.3 ? "OK" : "OVER");
    for (int i = 0; i < kStarts; ++i) std::printf("  start %d: real %.0f ms, bare %.0f ms\n", i + 1, real[i], bare[i]);
    return r > 0 && b > 0 ? 0 : 1;
}
