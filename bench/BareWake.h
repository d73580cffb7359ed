// The bare figures that the module's thread operations are compared with: a
// thread waiting on an event, woken by SetEvent, and then joined (ending a
// waiting worker at the least cost), or timestamping its wake (the least a
// report from a waiting worker costs).
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "BenchHost.h"
#include "jthread.h"

namespace bench {

// How long a freshly started thread is given to reach its wait before it is
// timed, so that the wake, not the start, is measured. The module's
// detection thread gets the same.
inline constexpr std::chrono::milliseconds kSettle{2};

class Signal {
public:
    void Set() {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
        changed_.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

// SetEvent and std::thread::join of a thread waiting on the event, in
// microseconds.
inline double BareWakeJoinStdThread() {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Signal started;
    std::thread thread([&] {
        started.Set();
        WaitForSingleObject(event, INFINITE);
    });
    started.Wait();
    std::this_thread::sleep_for(kSettle);
    const Clock::time_point begin = Clock::now();
    SetEvent(event);
    thread.join();
    const Clock::time_point end = Clock::now();
    CloseHandle(event);
    return Microseconds(end - begin);
}

// A JThread whose body waits on an event.
class WaitingJThread final : public JThread {
public:
    explicit WaitingJThread(HANDLE event) : event_(event) {}
    ~WaitingJThread() override { Kill(); }
    WaitingJThread(const WaitingJThread&) = delete;
    WaitingJThread& operator=(const WaitingJThread&) = delete;

protected:
    void* Thread() override {
        ThreadStarted();
        WaitForSingleObject(event_, INFINITE);
        return nullptr;
    }

private:
    HANDLE event_;
};

// SetEvent, then JThread's wait for the end and its Kill (which finds the
// thread ended), in microseconds: the worker thread's stop path without the
// module.
inline double BareWakeJoinJThread() {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    double elapsed = 0.0;
    {
        WaitingJThread thread(event);
        if (thread.Start() == 0) {
            std::this_thread::sleep_for(kSettle);
            const Clock::time_point begin = Clock::now();
            SetEvent(event);
            thread.WaitForEnd(4500);
            thread.Kill();
            elapsed = Microseconds(Clock::now() - begin);
        }
    }
    CloseHandle(event);
    return elapsed;
}

// OnDestroy of a plug-in whose detection thread waits, in microseconds.
inline double ModuleOnDestroy() {
    HostedModule module;
    std::this_thread::sleep_for(kSettle);
    const Clock::time_point begin = Clock::now();
    module.OnDestroy();
    return Microseconds(Clock::now() - begin);
}

}  // namespace bench
