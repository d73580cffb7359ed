// The cost of Connect (the library accepts at once and reports later) and of
// GetConnectStatus while connected. Each is timed beside the bare sequence of
// host and library calls it makes, so that the module's own share shows:
// own_ns = module - bare, per call.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include <LocaleMgr.h>

#include "BenchCounters.h"
#include "NDISAPI.h"

namespace {

using bench::Clock;

template <class T>
T* Lookup(IPluginHost* host, const char* id, uint32_t number) {
    IBaseInterface* out = nullptr;
    host->QueryService(id, number, &out);
    return dynamic_cast<T*>(out);
}

void CALLBACK IgnoreProgress(uint32_t, int32_t, int32_t) {}

// What Connect asks of the host and the library, and the announcement it
// gives the listener, without the module: the locale text, the device search
// (device 0, then the modem at 1) and selection, the profile manager and
// profile with its ten texts, and NdisConnect with a zero-filled block.
void BareConnectCalls(IPluginHost* host, INetConnectEvent& listener) {
    auto* locale = Lookup<ILocaleMgrService>(host, HostService::kLocaleMgrId, HostService::kLocaleMgrNumber);
    if (locale == nullptr) {
        return;
    }
    const wchar_t* found = locale->GetString(L"IDS_MSG_DIAPUP_CONNECT", L"Dialbridge", 0);
    std::wstring text(found != nullptr ? found : L"");
    locale->Release();
    listener.OnMessage(text.c_str());
    const std::string first(NdisGetDeviceName(0));
    const std::string modem(NdisGetDeviceName(1));
    NdisSelectDevice(modem.c_str());
    auto* manager = Lookup<INetConnectProfileMgr>(host, HostService::kProfileMgrId, HostService::kProfileMgrNumber);
    if (manager == nullptr) {
        return;
    }
    INetConnectProfile* profile = manager->GetProfile(bench::kProfileName, 0);
    manager->Release();
    if (profile == nullptr) {
        return;
    }
    NdisConnectParams params;
    std::memset(&params, 0, sizeof(params));
    if (profile->IsValid()) {
        benchmark::DoNotOptimize(profile->GetConnectText1());
        benchmark::DoNotOptimize(profile->GetConnectText2());
        benchmark::DoNotOptimize(profile->GetConnectText3());
        benchmark::DoNotOptimize(profile->GetConnectText4());
        benchmark::DoNotOptimize(profile->GetConnectText5());
        benchmark::DoNotOptimize(profile->GetConnectText6());
        benchmark::DoNotOptimize(profile->GetConnectText7());
        benchmark::DoNotOptimize(profile->GetConnectText8());
        benchmark::DoNotOptimize(profile->GetConnectOption1());
        benchmark::DoNotOptimize(profile->GetConnectOption2());
    }
    profile->Release();
    NdisConnect(&params, &IgnoreProgress);
}

// Times one call of `module` and then one of `bare` per iteration; the
// iteration's time is the module's.
template <class Module, class Bare>
void RunBeside(benchmark::State& state, Module module, Bare bare) {
    Clock::duration moduleTotal{};
    Clock::duration bareTotal{};
    for (auto _ : state) {
        Clock::time_point begin = Clock::now();
        module();
        const Clock::duration moduleTime = Clock::now() - begin;
        begin = Clock::now();
        bare();
        bareTotal += Clock::now() - begin;
        moduleTotal += moduleTime;
        state.SetIterationTime(bench::Seconds(moduleTime));
    }
    const auto calls = static_cast<double>(state.iterations());
    const double moduleNs = bench::Seconds(moduleTotal) * 1e9 / calls;
    const double bareNs = bench::Seconds(bareTotal) * 1e9 / calls;
    state.counters["bare_ns"] = bareNs;
    state.counters["own_ns"] = moduleNs - bareNs;
    state.counters["ratio_vs_bare"] = bareNs > 0 ? moduleNs / bareNs : 0.0;
}

void BM_ConnectAccepted(benchmark::State& state) {
    bench::HostedModule hosted;
    bench::ReadingListener listener;
    hosted.Service().AddEventSink(&listener);
    INDISService& service = hosted.Service();
    IPluginHost* host = hosted.Host().Host();
    RunBeside(
        state, [&] { benchmark::DoNotOptimize(service.Connect(bench::kProfileName)); },
        [&] { BareConnectCalls(host, listener); });
    hosted.Service().RemoveEventSink(&listener);
}
BENCHMARK(BM_ConnectAccepted)->UseManualTime()->Unit(benchmark::kNanosecond);

void BM_GetConnectStatusConnected(benchmark::State& state) {
    bench::HostedModule hosted;
    NdisSimSetConnState(1);
    INDISService& service = hosted.Service();
    RunBeside(
        state,
        [&] {
            INetConnectStatus* status = service.GetConnectStatus();
            benchmark::DoNotOptimize(status);
            if (status != nullptr) {
                status->Release();
            }
        },
        [&] {
            benchmark::DoNotOptimize(NdisGetConnState());
            benchmark::DoNotOptimize(NdisGetDeviceName(0));
        });
}
BENCHMARK(BM_GetConnectStatusConnected)->UseManualTime()->Unit(benchmark::kNanosecond);

}  // namespace
