// Reporting helpers for the Google Benchmark programs.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchHost.h"

namespace bench {

// p50, p99 and max of `samples` (microseconds) as counters named
// <prefix>p50_us, <prefix>p99_us and <prefix>max_us.
inline void ReportPercentiles(benchmark::State& state, const std::string& prefix, const std::vector<double>& samples) {
    state.counters[prefix + "p50_us"] = Percentile(samples, 0.50);
    state.counters[prefix + "p99_us"] = Percentile(samples, 0.99);
    state.counters[prefix + "max_us"] = Max(samples);
}

// The ratios of the module's p50 and p99 to the bare figure's.
inline void ReportPercentileRatios(benchmark::State& state, const std::string& suffix,
                                   const std::vector<double>& module, const std::vector<double>& bare) {
    const double bare50 = Percentile(bare, 0.50);
    const double bare99 = Percentile(bare, 0.99);
    state.counters["ratio_p50_vs_" + suffix] = bare50 > 0 ? Percentile(module, 0.50) / bare50 : 0.0;
    state.counters["ratio_p99_vs_" + suffix] = bare99 > 0 ? Percentile(module, 0.99) / bare99 : 0.0;
}

}  // namespace bench
