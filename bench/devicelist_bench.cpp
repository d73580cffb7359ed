// GetDeviceList at 1, 100 and 65535 devices, per device, against a loop of
// the same library calls and conversions with no record set.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchCounters.h"
#include "NDISAPI.h"
#include "TextConversion.h"

namespace {

using bench::Clock;

constexpr int32_t kDeviceIndexLimit = 65535;

// Device names of a typical length.
void SetDeviceCount(int32_t count) {
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(count));
    char name[64];
    for (int32_t i = 0; i < count; ++i) {
        std::snprintf(name, sizeof(name), "Data modem VORTAN %05d", static_cast<int>(i));
        names.emplace_back(name);
    }
    ndissim::SetDevices(names);
}

// Every name the library gives, read and converted as the query does it.
size_t BareDeviceLoop() {
    size_t devices = 0;
    for (int32_t index = 0; index < kDeviceIndexLimit; ++index) {
        const char* name = NdisGetDeviceName(index);
        if (*name == '\0') {
            break;
        }
        std::wstring wide = AnsiToWide(name, CP_ACP);
        benchmark::DoNotOptimize(wide.data());
        ++devices;
    }
    return devices;
}

// Each iteration times one GetDeviceList (with the Release that ends the
// set) and one bare loop; the iteration's time is the module's.
void BM_GetDeviceList(benchmark::State& state) {
    bench::HostedModule hosted;
    const auto count = static_cast<int32_t>(state.range(0));
    SetDeviceCount(count);
    INDISService& service = hosted.Service();
    Clock::duration moduleTotal{};
    Clock::duration bareTotal{};
    size_t records = 0;
    for (auto _ : state) {
        Clock::time_point begin = Clock::now();
        INetConnectDeviceList* list = service.GetDeviceList();
        if (list != nullptr) {
            list->Release();
        }
        const Clock::duration moduleTime = Clock::now() - begin;
        begin = Clock::now();
        records = BareDeviceLoop();
        bareTotal += Clock::now() - begin;
        moduleTotal += moduleTime;
        state.SetIterationTime(bench::Seconds(moduleTime));
    }
    const double devices = static_cast<double>(state.iterations()) * static_cast<double>(count);
    const double moduleNs = bench::Seconds(moduleTotal) * 1e9 / devices;
    const double bareNs = bench::Seconds(bareTotal) * 1e9 / devices;
    state.counters["ns_per_device"] = moduleNs;
    state.counters["bare_ns_per_device"] = bareNs;
    state.counters["ratio_vs_bare"] = bareNs > 0 ? moduleNs / bareNs : 0.0;
    if (records != static_cast<size_t>(count)) {
        state.SkipWithError("the bare loop did not see every device");
    }
}
BENCHMARK(BM_GetDeviceList)->UseManualTime()->Arg(1)->Arg(100)->Arg(65535)->Unit(benchmark::kMicrosecond);

}  // namespace
