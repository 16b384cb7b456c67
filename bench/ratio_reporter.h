#pragma once
// A console reporter that keeps each benchmark's per-iteration time, so that
// a benchmark's main can print its ratio against the baseline of the same run.
// A benchmark with arguments is kept as "{name}/{args}" ("BM_Sync/2000").
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times[r.run_name.args.empty() ? r.run_name.function_name
                                              : r.run_name.function_name + "/" + r.run_name.args] =
                    r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};
