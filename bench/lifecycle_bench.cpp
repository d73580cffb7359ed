// OnDestroy of the plug-in while its detection thread waits, against the
// least that ending a waiting thread costs: SetEvent and a join.
#include <benchmark/benchmark.h>

#include <vector>

#include "BareWake.h"
#include "BenchCounters.h"

namespace {

// Each iteration times one OnDestroy (a fresh plug-in, Connect made, the
// detection thread in its wait) and, with no plug-in alive, one bare wake and
// join on a std::thread and one on a JThread, so that all three see the same
// machine.
void BM_OnDestroyWithDetectionThread(benchmark::State& state) {
    std::vector<double> module;
    std::vector<double> bareStd;
    std::vector<double> bareJThread;
    for (auto _ : state) {
        const double sample = bench::ModuleOnDestroy();
        module.push_back(sample);
        state.SetIterationTime(sample / 1e6);
        bareStd.push_back(bench::BareWakeJoinStdThread());
        bareJThread.push_back(bench::BareWakeJoinJThread());
    }
    bench::ReportPercentiles(state, "", module);
    bench::ReportPercentiles(state, "bare_", bareStd);
    bench::ReportPercentiles(state, "jthread_", bareJThread);
    bench::ReportPercentileRatios(state, "bare", module, bareStd);
}
BENCHMARK(BM_OnDestroyWithDetectionThread)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace
