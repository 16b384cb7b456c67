// Opening a 10 MB message with attachments (an HTML body with an inline
// logo, a plain alternative, PDFs, photos, a spreadsheet and a forwarded
// message, all base64 as mail programs send them) into the message detail,
// against GMime's own parse of the same bytes; and the peak memory the
// detail adds, against the message size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "mail/messages/message_detail.h"
#include "mail/messages/mime.h"
#include "mail_corpus.h"
#include "process_memory.h"
#include "ratio_reporter.h"

namespace {

const std::string& input() {
    static const std::string raw = corpus_large_message(10 << 20);
    return raw;
}

void BM_GMimeParse(benchmark::State& state) {
    for (auto _ : state) {
        auto parsed = kelo::mail::parse_mime_message(input());
        benchmark::DoNotOptimize(parsed.get());
    }
}

void BM_MessageDetail(benchmark::State& state) {
    for (auto _ : state) {
        auto detail = kelo::mail::build_message_detail(input(), {}, std::nullopt);
        if (!detail || detail->attachments.empty()) return state.SkipWithError("detail");
        benchmark::DoNotOptimize(detail->attachments.data());
    }
}

BENCHMARK(BM_GMimeParse)->MinTime(3.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageDetail)->MinTime(3.0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::size_t size = input().size();
    reset_peak();
    const long before = status_kib("VmRSS:");
    auto once = kelo::mail::build_message_detail(input(), {}, std::nullopt);
    const long rise = status_kib("VmHWM:") - before;
    once = {};
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ours = reporter.times["BM_MessageDetail"], floor = reporter.times["BM_GMimeParse"];
    std::printf("Message detail of %zu bytes: %.2f ms, GMime's parse: %.2f ms: %.2fx (goal: at most 1.5x) %s\n", size,
                ours, floor, ours / floor, ours / floor <= 1.5 ? "OK" : "OVER");
    std::printf("Peak memory added by the detail: %.1f MB, %.2fx the message (goal: at most 4x) %s\n", rise / 1024.0,
                rise * 1024.0 / static_cast<double>(size),
                rise * 1024.0 <= 4.0 * static_cast<double>(size) ? "OK" : "OVER");
    benchmark::Shutdown();
    return 0;
}
