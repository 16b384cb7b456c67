// The front end's start: from fork until the first screen is painted (the
// page's first "ping" answered, then two animation frames), the application's
// page against the start page it replaced, both served by the same minimal
// web view from a custom scheme with the same injected scripts and instant
// answers. Each start is a fresh process. Goal: at most 1.5 times. Also the
// embedded bundle's compressed size without the chart chunk (goal: under
// 1.5 MB) and the chart chunk's size.
#include "fakes/source_tree.h"
#include "window_child.h"

namespace {

const char* kPaintedScript =
    "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
    "return performance.now();";

std::map<std::string, std::string> old_start_page() {
    auto files = window_bench::read_folder(std::filesystem::path(kelo::test::source_dir()) / "bench/start_page");
    auto logo = window_bench::read_folder(std::filesystem::path(kelo::test::source_dir()) / "frontend/public/assets");
    files["/assets/logo.png"] = logo["/logo.png"];
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    int code = 0;
    if (window_bench::child_main(argc, argv, code, [](const std::string& mode, const std::string& script) {
            return mode == "old" ? window_bench::run_bare(script, old_start_page()) : 2;
        }))
        return code;

    std::size_t total = 0, charts = 0;
    kelo::assets::AssetStore store;
    store.for_each([&](std::string_view path, std::string) {
        auto size = store.find(path)->size;
        (path.find("/echarts-") != std::string_view::npos ? charts : total) += size;
    });
    std::printf(
        "embedded bundle, Brotli-compressed: %.1f KB without the chart chunk (goal: under 1.5 MB) %s; "
        "chart chunk %.1f KB, loaded on the first chart\n",
        total / 1024.0, total < 1536u * 1024u ? "OK" : "OVER", charts / 1024.0);

    constexpr int kStarts = 7;
    std::vector<double> app, old;
    for (int i = 0; i < kStarts; ++i) {
        old.push_back(window_bench::spawn(argv[0], "old", kPaintedScript).result_ms);
        app.push_back(window_bench::spawn(argv[0], "bare", kPaintedScript).result_ms);
    }
    double a = window_bench::median(app), o = window_bench::median(old);
    std::printf(
        "start to the first painted screen, median of %d starts: application page %.0f ms, former start "
        "page %.0f ms: %.2fx (goal: at most 1.5x) %s\n",
        kStarts, a, o, a / o, a > 0 && o > 0 && a / o <= 1.5 ? "OK" : "OVER");
    for (int i = 0; i < kStarts; ++i)
        std::printf("  start %d: application %.0f ms, former %.0f ms\n", i + 1, app[i], old[i]);
    return a > 0 && o > 0 && charts > 0 ? 0 : 1;
}
