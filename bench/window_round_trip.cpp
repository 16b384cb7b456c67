// A command round trip through the real window: the page calls `ping`
// through window.kelo.invoke, one call after another, against a bare
// script-message handler in the same kind of web view (painting the same
// way, on a page that draws nothing) that answers at once the way the real
// host does (the reply's message text). The bare handler is called through
// the same injected script, so the difference is what the host adds; goal:
// at most 1.2 times the bare handler. Beside it, the bare handler posted to
// straight (the web view's channel alone). All loops are timed inside the
// page.
#include <nlohmann/json.hpp>

#include "window_child.h"

namespace {

constexpr int kCalls = 3000;
constexpr int kRuns = 3;

std::string loop(const char* call) {
    return std::string("const once = () => ") + call +
           ";"
           "for (let i = 0; i < 300; i++) await once();"
           "const t0 = performance.now();"
           "for (let i = 0; i < " +
           std::to_string(kCalls) +
           "; i++) await once();"
           "return (performance.now() - t0) * 1000 / " +
           std::to_string(kCalls) + ";";
}

double per_call_us(const char* self, const char* mode, const char* call) {
    auto run = window_bench::spawn(self, mode, loop(call));
    if (!run.result) return -1;
    auto v = nlohmann::json::parse(*run.result, nullptr, false);
    return v.is_number() ? v.get<double>() : -1;
}

}  // namespace

int main(int argc, char** argv) {
    int code = 0;
    if (window_bench::child_main(argc, argv, code, [](const std::string& mode, const std::string& script) {
            if (mode != "still") return window_bench::run_real(script);
            return window_bench::run_bare(script, window_bench::still_page());
        }))
        return code;
    std::vector<double> real, bare, channel;
    for (int i = 0; i < kRuns; ++i) {
        bare.push_back(per_call_us(argv[0], "still", "window.kelo.invoke('ping')"));
        channel.push_back(per_call_us(argv[0], "still",
                                      "window.webkit.messageHandlers.kelo.postMessage('{\"cmd\":\"ping\",\"args\":{}}')"
                                      ".catch((e) => e.message)"));
        real.push_back(per_call_us(argv[0], "real", "window.kelo.invoke('ping')"));
    }
    double r = window_bench::median(real), b = window_bench::median(bare), c = window_bench::median(channel);
    std::printf(
        "round trip of ping, median of %d runs of %d calls: real window %.1f us, bare handler %.1f us: "
        "%.2fx (goal: at most 1.2x) %s; the bare handler posted to straight %.1f us: %.2fx\n",
        kRuns, kCalls, r, b, r / b, r > 0 && b > 0 && r / b <= 1.2 ? "OK" : "OVER", c, r / c);
    for (int i = 0; i < kRuns; ++i)
        std::printf("  run %d: real %.1f us, bare %.1f us, straight %.1f us\n", i + 1, real[i], bare[i], channel[i]);
    return r > 0 && b > 0 ? 0 : 1;
}
