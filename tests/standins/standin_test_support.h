// Helpers shared by the stand-in tests.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

// Bound for waits that are expected to succeed: only keeps a fault from
// hanging the run, so it is far above any normal delay.
constexpr DWORD kLongWaitMs = 30000;

// Ends a forced-end test under ThreadSanitizer, which does not follow a
// pthread_cancel unwind. Windows ends threads with TerminateThread, no cancel.
#if defined(DIALBRIDGE_TSAN)
#define SKIP_FORCED_END_UNDER_TSAN() GTEST_SKIP() << "ThreadSanitizer does not follow a forced (cancel) unwind"
#else
#define SKIP_FORCED_END_UNDER_TSAN() static_cast<void>(0)
#endif

// An unnamed event, closed at the end of the scope.
class TestEvent {
public:
    explicit TestEvent(bool manualReset = true) : handle_(CreateEventW(nullptr, manualReset, FALSE, nullptr)) {}
    ~TestEvent() {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
        }
    }
    TestEvent(const TestEvent&) = delete;
    TestEvent& operator=(const TestEvent&) = delete;

    HANDLE Handle() const { return handle_; }
    void Set() const { SetEvent(handle_); }
    bool WaitFor(DWORD milliseconds) const { return WaitForSingleObject(handle_, milliseconds) == WAIT_OBJECT_0; }

private:
    HANDLE handle_;
};

// Milliseconds on a monotonic clock since it was made.
class Stopwatch {
public:
    long long ElapsedMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Names a parameterised test after its row's `name`. A row type also gets a
// PrintTo that prints the name, so that a failure names its row.
template <class Row>
std::string RowName(const testing::TestParamInfo<Row>& info) {
    return info.param.name;
}
