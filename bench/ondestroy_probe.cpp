// OnDestroy of the plug-in with its detection thread waiting, against a bare
// event wake and join, without Google Benchmark (which has no Windows cross
// build here). Prints p50, p99 and max of each, in microseconds, and the
// ratios of the module's figures to the bare std::thread ones.
//   ondestroy_probe [samples]      (default 300)
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "BareWake.h"

namespace {

void PrintRow(const char* name, const std::vector<double>& samples) {
    std::printf("| %-38s | %10.1f | %10.1f | %10.1f |\n", name, bench::Percentile(samples, 0.50),
                bench::Percentile(samples, 0.99), bench::Max(samples));
}

}  // namespace

int main(int argc, char** argv) {
    int samples = 300;
    if (argc > 1) {
        samples = std::atoi(argv[1]);
        if (samples <= 0) {
            std::fprintf(stderr, "usage: %s [samples]\n", argv[0]);
            return 2;
        }
    }
    std::vector<double> module;
    std::vector<double> bareStd;
    std::vector<double> bareJThread;
    try {
        for (int i = 0; i < samples; ++i) {
            module.push_back(bench::ModuleOnDestroy());
            bareStd.push_back(bench::BareWakeJoinStdThread());
            bareJThread.push_back(bench::BareWakeJoinJThread());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ondestroy_probe: %s\n", error.what());
        return 1;
    }
    std::printf("%d samples each, microseconds\n", samples);
    std::printf("| %-38s | %10s | %10s | %10s |\n", "measured", "p50", "p99", "max");
    std::printf("|%s|%s|%s|%s|\n", "----------------------------------------", "------------", "------------",
                "------------");
    PrintRow("OnDestroy, detection thread waiting", module);
    PrintRow("bare: SetEvent + std::thread join", bareStd);
    PrintRow("bare: SetEvent + JThread end and Kill", bareJThread);
    const double bare50 = bench::Percentile(bareStd, 0.50);
    const double bare99 = bench::Percentile(bareStd, 0.99);
    std::printf("ratio vs bare std::thread: p50 %.2f, p99 %.2f\n",
                bare50 > 0 ? bench::Percentile(module, 0.50) / bare50 : 0.0,
                bare99 > 0 ? bench::Percentile(module, 0.99) / bare99 : 0.0);
    return 0;
}
