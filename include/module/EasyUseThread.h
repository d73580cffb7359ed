// A worker thread that runs one member operation of an owner object and stops
// it cooperatively.
//
// - StartThread() starts the body and returns 0 once it runs (-1 with no owner
//   or no body; the base's negative code when no thread can be made or one
//   already runs).
// - The body polls IsStopRequested(), and may wait on GetStopEvent(), a
//   manual-reset event that is set together with the stop request, to be
//   woken at once.
// - StopThread() sets the stop request, waits up to kStopGraceMs on a
//   monotonic clock for the body to return, and then ends it by force
//   (JThread::Kill: see jthread.h for what a forced end leaves behind). On an
//   idle object it only sets the request, which the next start clears. Called
//   from the body's own thread it only sets the request.
// - Deleting the object while the body runs stops it by the same protocol.
//
// StartThread, StopThread and the destructor run on the owner's threads, the
// body on the worker thread; the stop request is an atomic flag.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include <jthread.h>

class IBaseThread : public JThread {
public:
    virtual int StartThread() = 0;
    virtual void StopThread() = 0;
};

template <class T, class P>
class CEasyUseThread : public IBaseThread {
public:
    using Body = void (T::*)();

    // The time a body is given to return after a stop request. The bound of
    // 4 to 5 seconds is kept; the wait itself ends as soon as the body does.
    static constexpr uint32_t kStopGraceMs = 4500;

    CEasyUseThread(T* owner, Body body) : owner_(owner), body_(body) {
        stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }

    ~CEasyUseThread() override {
        StopThread();
        if (stopEvent_ != nullptr) {
            CloseHandle(stopEvent_);
        }
    }

    int StartThread() override {
        if (owner_ == nullptr || body_ == nullptr) {
            return -1;
        }
        return Start();
    }

    void StopThread() override {
        stopRequested_.store(true);
        if (stopEvent_ != nullptr) {
            SetEvent(stopEvent_);
        }
        if (!IsRunning() || IsCurrentThread()) {
            return;
        }
        WaitForEnd(kStopGraceMs);
        Kill();
    }

    bool IsStopRequested() const { return stopRequested_.load(); }

    // Set together with the stop request; null if it could not be made, in
    // which case the body falls back to polling IsStopRequested().
    HANDLE GetStopEvent() const { return stopEvent_; }

protected:
    void* Thread() override {
        stopRequested_.store(false);
        if (stopEvent_ != nullptr) {
            ResetEvent(stopEvent_);
        }
        ThreadStarted();
        if (owner_ != nullptr && body_ != nullptr) {
            (owner_->*body_)();
        }
        return nullptr;
    }

private:
    T* owner_;
    Body body_;
    std::atomic<bool> stopRequested_{false};
    HANDLE stopEvent_ = nullptr;
};
