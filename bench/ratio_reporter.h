#pragma once
// A console reporter that keeps each benchmark's per-iteration real and CPU
// time, so that a benchmark's main can print its ratio against the baseline
// of the same run.
// A benchmark with arguments is kept as "{name}/{args}" ("BM_Sync/2000").
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                const std::string name = r.run_name.args.empty() ? r.run_name.function_name
                                                                 : r.run_name.function_name + "/" + r.run_name.args;
                times[name] = r.GetAdjustedRealTime();
                cpu_times[name] = r.GetAdjustedCPUTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::map<std::string, double> cpu_times;  // the benchmark thread's CPU time per iteration
};
