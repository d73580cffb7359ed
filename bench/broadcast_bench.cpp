// Broadcasts: Disconnect's status report to 1, 10 and 100 listeners, and the
// host thread's AddEventSink, RemoveEventSink and Connect while a listener on
// the detection thread is blocked inside a broadcast, against the same calls
// with no broadcast in progress.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "BenchCounters.h"
#include "NDISAPI.h"
#include "NDISConnectStatusImpl.h"
#include "RecordSets.h"

namespace {

using bench::Clock;

// Each iteration times one Disconnect (one status set to every listener)
// and one bare broadcast: the library calls that Disconnect makes and the
// listener calls on a set made once.
void BM_DisconnectBroadcast(benchmark::State& state) {
    bench::HostedModule hosted;
    const auto listenerCount = static_cast<size_t>(state.range(0));
    std::vector<bench::ReadingListener> listeners(listenerCount);
    for (bench::ReadingListener& listener : listeners) {
        hosted.Service().AddEventSink(&listener);
    }
    RecordView record;
    record.deviceName = L"Ethernet adapter";
    record.connectTypeName = kConnectTypeNameNdis;
    record.status = kStatusNotConnected;
    CNDISConnectStatusImpl* prepared = MakeOwningFace<CNDISConnectStatusImpl>(PackRecordSet(&record, 1).release());

    INDISService& service = hosted.Service();
    Clock::duration moduleTotal{};
    Clock::duration bareTotal{};
    for (auto _ : state) {
        Clock::time_point begin = Clock::now();
        benchmark::DoNotOptimize(service.Disconnect(0));
        const Clock::duration moduleTime = Clock::now() - begin;
        begin = Clock::now();
        NdisDisconnect();
        benchmark::DoNotOptimize(NdisGetDeviceName(0));
        // Through the interfaces, as a host's listeners are called: the
        // compiler may not see the set's or the listener's class and inline
        // their calls (the face's getters are inline in its header).
        INetConnectStatus* lent = prepared;
        benchmark::DoNotOptimize(lent);
        for (bench::ReadingListener& listener : listeners) {
            INetConnectEvent* sink = &listener;
            benchmark::DoNotOptimize(sink);
            sink->OnConnectStatus(lent);
        }
        bareTotal += Clock::now() - begin;
        moduleTotal += moduleTime;
        state.SetIterationTime(bench::Seconds(moduleTime));
    }
    prepared->Release();
    for (bench::ReadingListener& listener : listeners) {
        hosted.Service().RemoveEventSink(&listener);
    }
    const auto calls = static_cast<double>(state.iterations());
    const double moduleNs = bench::Seconds(moduleTotal) * 1e9 / calls;
    const double bareNs = bench::Seconds(bareTotal) * 1e9 / calls;
    state.counters["ns_per_listener"] = moduleNs / static_cast<double>(listenerCount);
    state.counters["bare_ns"] = bareNs;
    state.counters["ratio_vs_bare"] = bareNs > 0 ? moduleNs / bareNs : 0.0;
}
BENCHMARK(BM_DisconnectBroadcast)->UseManualTime()->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kNanosecond);

// A listener whose OnConnectStatus blocks while armed, until it is let go
// or a time limit passes (so that a host call that waits for the broadcast
// shows as a latency near the limit instead of hanging the run).
class BlockingListener final : public INetConnectEvent {
public:
    static constexpr std::chrono::seconds kLimit{2};

    void Arm() {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = true;
        entered_ = false;
        letGo_ = false;
    }
    void WaitUntilEntered() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return entered_; });
    }
    void LetGo() {
        std::lock_guard<std::mutex> lock(mutex_);
        letGo_ = true;
        changed_.notify_all();
    }
    int TimedOut() {
        std::lock_guard<std::mutex> lock(mutex_);
        return timedOut_;
    }

    void OnConnectStatus(INetConnectStatus*) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!armed_) {
            return;
        }
        armed_ = false;
        entered_ = true;
        changed_.notify_all();
        if (!changed_.wait_for(lock, kLimit, [this] { return letGo_; })) {
            ++timedOut_;
        }
    }
    void OnMessage(const wchar_t*) override {}

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;    // guarded by mutex_
    bool entered_ = false;  // guarded by mutex_
    bool letGo_ = false;    // guarded by mutex_
    int timedOut_ = 0;      // guarded by mutex_
};

enum class HostOp { AddEventSink, RemoveEventSink, Connect };

// One host call, timed; what it needs before or after is done untimed.
double TimedHostOp(INDISService& service, INetConnectEvent& other, HostOp op) {
    Clock::time_point begin;
    Clock::time_point end;
    switch (op) {
        case HostOp::AddEventSink:
            begin = Clock::now();
            service.AddEventSink(&other);
            end = Clock::now();
            service.RemoveEventSink(&other);
            break;
        case HostOp::RemoveEventSink:
            service.AddEventSink(&other);
            begin = Clock::now();
            service.RemoveEventSink(&other);
            end = Clock::now();
            break;
        case HostOp::Connect:
            begin = Clock::now();
            benchmark::DoNotOptimize(service.Connect(bench::kProfileName));
            end = Clock::now();
            break;
    }
    return bench::Microseconds(end - begin);
}

// Each iteration: a drop report whose broadcast blocks in a listener on the
// detection thread; the host call timed while it blocks; the listener let
// go; the same call timed with no broadcast in progress. A call that waited
// for the broadcast would take the listener's time limit (2 s).
void BM_HostOpWhileListenerBlocked(benchmark::State& state, HostOp op) {
    bench::HostedModule hosted;
    BlockingListener blocker;
    bench::ReadingListener other;
    INDISService& service = hosted.Service();
    service.AddEventSink(&blocker);
    const HANDLE event = hosted.ConnectEvent();
    std::vector<double> blocked;
    std::vector<double> unblocked;
    for (auto _ : state) {
        bench::WaitForReset(event);
        blocker.Arm();
        SetEvent(event);
        blocker.WaitUntilEntered();
        // One untimed call first in both phases, so that both time a call
        // with the same data in cache.
        TimedHostOp(service, other, op);
        const double sample = TimedHostOp(service, other, op);
        blocked.push_back(sample);
        state.SetIterationTime(sample / 1e6);
        blocker.LetGo();
        bench::WaitForReset(event);
        TimedHostOp(service, other, op);
        unblocked.push_back(TimedHostOp(service, other, op));
    }
    service.RemoveEventSink(&blocker);
    bench::ReportPercentiles(state, "", blocked);
    bench::ReportPercentiles(state, "unblocked_", unblocked);
    bench::ReportPercentileRatios(state, "unblocked", blocked, unblocked);
    state.counters["listener_timeouts"] = blocker.TimedOut();
}
BENCHMARK_CAPTURE(BM_HostOpWhileListenerBlocked, AddEventSink, HostOp::AddEventSink)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_HostOpWhileListenerBlocked, RemoveEventSink, HostOp::RemoveEventSink)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_HostOpWhileListenerBlocked, Connect, HostOp::Connect)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
