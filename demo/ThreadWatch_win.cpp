#include <windows.h>

#include <atomic>

#include "ThreadWatch.h"

// A thread's handle is signalled when the thread ends.
struct ThreadWatch::State {
    std::atomic<HANDLE> thread{nullptr};
};

ThreadWatch::ThreadWatch() : state_(std::make_unique<State>()) {}

ThreadWatch::~ThreadWatch() {
    if (HANDLE thread = state_->thread.load()) {
        CloseHandle(thread);
    }
}

void ThreadWatch::WatchCallingThread() {
    if (state_->thread.load() != nullptr) {
        return;
    }
    HANDLE opened = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
    HANDLE none = nullptr;
    if (opened != nullptr && !state_->thread.compare_exchange_strong(none, opened)) {
        CloseHandle(opened);
    }
}

bool ThreadWatch::Watching() const {
    return state_->thread.load() != nullptr;
}

bool ThreadWatch::Ended(std::chrono::milliseconds patience) const {
    return WaitForSingleObject(state_->thread.load(), static_cast<DWORD>(patience.count())) == WAIT_OBJECT_0;
}
