// Latency of a drop report: from the library's SetEvent on the registered
// event to the listener's OnConnectStatus, against a bare event wake (a
// thread waiting on an event, timestamping its wake).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BareWake.h"
#include "BenchCounters.h"

namespace {

using bench::Clock;

// Hands the time of each wake to the timing thread.
class WakeStamp {
public:
    void Stamp() {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        stamp_ = now;
        ++count_;
        changed_.notify_all();
    }
    // The stamp of wake number `count` (1, 2, ...).
    Clock::time_point WaitFor(uint64_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return count_ >= count; });
        return stamp_;
    }
    uint64_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Clock::time_point stamp_;
    uint64_t count_ = 0;
};

class StampingListener final : public INetConnectEvent {
public:
    explicit StampingListener(WakeStamp& stamp) : stamp_(stamp) {}
    void OnConnectStatus(INetConnectStatus*) override { stamp_.Stamp(); }
    void OnMessage(const wchar_t*) override {}

private:
    WakeStamp& stamp_;
};

// The module's samples and the bare ones are taken in alternating rounds,
// each with only its own waiting thread alive: the stand-in's waits share
// one condition variable, and a second waiter would be woken by every
// SetEvent of the other.
constexpr int kRounds = 5;
constexpr int kSamplesPerRound = 200;

// The plug-in with a stamping listener, for one round of module samples.
class ModuleRound {
public:
    ModuleRound() : listener_(stamp_) { hosted_.Service().AddEventSink(&listener_); }
    ~ModuleRound() {
        bench::WaitForReset(hosted_.ConnectEvent());
        hosted_.Service().RemoveEventSink(&listener_);
    }
    ModuleRound(const ModuleRound&) = delete;
    ModuleRound& operator=(const ModuleRound&) = delete;

    double Sample() {
        const HANDLE event = hosted_.ConnectEvent();
        bench::WaitForReset(event);
        std::this_thread::sleep_for(bench::kSettle);
        const uint64_t next = stamp_.Count() + 1;
        const Clock::time_point begin = Clock::now();
        SetEvent(event);
        return bench::Microseconds(stamp_.WaitFor(next) - begin);
    }

private:
    WakeStamp stamp_;
    StampingListener listener_;
    bench::HostedModule hosted_;
};

// A round of bare samples: a thread that waits on an event and stamps each
// wake.
void BareRound(std::vector<double>& samples) {
    WakeStamp stamp;
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        for (;;) {
            WaitForSingleObject(event, INFINITE);
            if (stop.load()) {
                return;
            }
            stamp.Stamp();
            ResetEvent(event);
        }
    });
    for (int i = 0; i < kSamplesPerRound; ++i) {
        bench::WaitForReset(event);
        std::this_thread::sleep_for(bench::kSettle);
        const uint64_t next = stamp.Count() + 1;
        const Clock::time_point begin = Clock::now();
        SetEvent(event);
        samples.push_back(bench::Microseconds(stamp.WaitFor(next) - begin));
    }
    bench::WaitForReset(event);
    stop.store(true);
    SetEvent(event);
    waiter.join();
    CloseHandle(event);
}

void BM_DropReportLatency(benchmark::State& state) {
    std::vector<double> module;
    std::vector<double> bare;
    std::unique_ptr<ModuleRound> round;
    for (auto _ : state) {
        if (!round) {
            round = std::make_unique<ModuleRound>();
        }
        const double sample = round->Sample();
        module.push_back(sample);
        state.SetIterationTime(sample / 1e6);
        if (module.size() % kSamplesPerRound == 0) {
            round.reset();
            BareRound(bare);
        }
    }
    round.reset();
    bench::ReportPercentiles(state, "", module);
    bench::ReportPercentiles(state, "bare_", bare);
    bench::ReportPercentileRatios(state, "bare", module, bare);
}
BENCHMARK(BM_DropReportLatency)->UseManualTime()->Iterations(kRounds* kSamplesPerRound)->Unit(benchmark::kMicrosecond);

}  // namespace
