// Reading and writing 100,000 MailSummary records through the record reader
// and writer (json/json.h), against nlohmann-json parsing and dumping the same
// bytes in the same run. Prints the ratios; the goal is at most 2x.
#include "json/json.h"
#include "model/mail_message.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ratio_reporter.h"

namespace {

using kelo::model::MailSummary;

// Built on the first call and shared by the benchmarks after that. The fields follow the index
// with small periods of their own, so the list is the same in each run and mixes empty names,
// non-ASCII text and flags in changing combinations.
const std::vector<MailSummary>& summaries() {
    static const std::vector<MailSummary> list = [] {
        std::vector<MailSummary> out;
        out.reserve(100000);
        // Record 0 meets all the remainders at once: folder "Caixa/Ação", no sender name, a
        // subject with quotes and a tab, which JSON must escape, and four true flags. Record 1 is
        // the plain case: "acc-1", "INBOX", "Ana Souza", no suffix, four false flags. Minutes run
        // from 10 to 59, so they need no padding.
        for (std::uint32_t i = 0; i < 100000; ++i) {
            out.push_back(
                MailSummary{"acc-" + std::to_string(i % 4),
                            i % 3 ? "INBOX" : "Caixa/Ação",
                            1700000000u,
                            1000 + i,
                            {i % 5 ? "Ana Souza" : "", "ana" + std::to_string(i) + "@empresa.com.br"},
                            "Re: proposta comercial nº " + std::to_string(i) + (i % 7 ? "" : " \"urgente\"\t✓"),
                            "2024-05-01T10:" + std::to_string(10 + i % 50) + ":00Z",
                            i % 2 == 0,
                            i % 11 == 0,
                            i % 13 == 0,
                            i % 17 == 0,
                            "<" + std::to_string(i) + ".abc@mail.empresa.com.br>"});
        }
        return out;
    }();
    return list;
}

// Both readers parse these bytes, which the record writer made, so a change to the writer changes
// the input of the nlohmann runs too.
const std::string& text() {
    static const std::string t = kelo::json::to_text(summaries());
    return t;
}

void BM_RecordRead(benchmark::State& state) {
    for (auto _ : state) {
        auto r = kelo::json::from_text<std::vector<MailSummary>>(text());
        if (!r || r->size() != 100000) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}

void BM_NlohmannParse(benchmark::State& state) {
    for (auto _ : state) {
        auto v = nlohmann::json::parse(text());
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}

void BM_RecordWrite(benchmark::State& state) {
    for (auto _ : state) {
        std::string out = kelo::json::to_text(summaries());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}

void BM_NlohmannDump(benchmark::State& state) {
    // Parsed before the loop, so the runs time dump alone and not the building of the tree.
    const auto parsed = nlohmann::json::parse(text());
    for (auto _ : state) {
        std::string out = parsed.dump();
        benchmark::DoNotOptimize(out);
    }
    // Counts the shared text, not the string dump returned, so both writers report throughput over
    // the same number of bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}

BENCHMARK(BM_RecordRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RecordWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    text();  // built once, outside the timed runs
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.times;
    // Prints nothing when either run is absent, as a benchmark filter can cause, or when the base
    // took no time, which keeps the division defined. With 30 ms against 20 ms it prints 1.50x and
    // OK.
    auto ratio = [&](const char* ours, const char* base, const char* what) {
        if (!t.count(ours) || !t.count(base) || t[base] <= 0) return;
        double r = t[ours] / t[base];
        std::printf("%s: %.2fx (goal: at most 2.00x) %s\n", what, r, r <= 2.0 ? "OK" : "OVER");
    };
    ratio("BM_RecordRead", "BM_NlohmannParse", "record reader / nlohmann parse");
    ratio("BM_RecordWrite", "BM_NlohmannDump", "record writer / nlohmann dump");
    if (t.count("BM_RecordRead") && t.count("BM_RecordWrite") && t.count("BM_NlohmannParse") &&
        t.count("BM_NlohmannDump")) {
        // A ratio of sums, so the slower operation weighs more: 30 + 10 over 40 + 10 gives 0.80x,
        // where the mean of the two ratios would be 0.88x.
        double r = (t["BM_RecordRead"] + t["BM_RecordWrite"]) / (t["BM_NlohmannParse"] + t["BM_NlohmannDump"]);
        std::printf("read and write / parse and dump: %.2fx (goal: at most 2.00x) %s\n", r, r <= 2.0 ? "OK" : "OVER");
    }
    benchmark::Shutdown();
    return 0;
}
