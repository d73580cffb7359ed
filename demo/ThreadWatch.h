// Tells whether one thread of the process has ended, without that thread's
// help: the demo watches the module's worker thread (the one that registers
// the library's event) to see that the module ended it in OnDestroy.
// ThreadWatch_posix.cpp and ThreadWatch_win.cpp.
#pragma once

#include <chrono>
#include <memory>

class ThreadWatch {
public:
    ThreadWatch();
    ~ThreadWatch();
    ThreadWatch(const ThreadWatch&) = delete;
    ThreadWatch& operator=(const ThreadWatch&) = delete;

    // Watches the calling thread, unless one is watched already. Any thread.
    void WatchCallingThread();
    // Whether a thread is watched.
    bool Watching() const;
    // Whether the watched thread has ended, waiting up to `patience` for it
    // (the system may take a moment to let a joined thread go). Host thread.
    bool Ended(std::chrono::milliseconds patience) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
