// JThread on Win32 threads (_beginthreadex, so that the C runtime sets up and
// releases its per-thread data).
//
// Kill holds the object's lock from its decision through TerminateThread to
// the end of the thread: the body takes that lock only briefly (ThreadStarted,
// the end of the body), so while Kill holds it the body cannot be inside it,
// and a terminated body never leaves it taken; it may at most be queued for it
// in the few instructions of its start signal or its end. The body's end
// bookkeeping then never runs; Kill does it in its place. A body that has
// reported its end is never terminated: it is left to exit (and release the
// C runtime's and the loader's locks) by itself.

#include <windows.h>

#include <process.h>

#include "jthread.h"

namespace {

class Lock {
public:
    explicit Lock(CRITICAL_SECTION& section) : section_(section) { EnterCriticalSection(&section_); }
    ~Lock() { LeaveCriticalSection(&section_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    CRITICAL_SECTION& section_;
};

}  // namespace

// Shared by the object and its running thread; whichever lets go last deletes
// it, so a body that deletes its own object still ends cleanly.
struct JThread::State {
    CRITICAL_SECTION lock{};
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;  // woken whenever a flag below changes
    HANDLE thread = nullptr;                               // guarded by lock; created and not yet waited for and closed
    DWORD threadId = 0;                                    // guarded by lock; valid while thread is set
    bool running = false;                                  // guarded by lock
    bool started = false;                                  // guarded by lock; the body gave ThreadStarted
    int owners = 1;  // guarded by lock; the object, plus the thread while its body runs

    State() { InitializeCriticalSection(&lock); }
    ~State() { DeleteCriticalSection(&lock); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Called with the lock held: releases a thread whose body has ended. A
    // thread never takes the lock again once it has reported its end.
    void ReapLocked() {
        if (thread != nullptr && !running) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
            thread = nullptr;
        }
    }

    bool IsCurrentLocked() const { return thread != nullptr && threadId == GetCurrentThreadId(); }

    // Reports the end of the body when it returns. It touches only the State,
    // never the object, which may be gone.
    class EndOfBody {
    public:
        explicit EndOfBody(State* state) : state_(state) {}
        ~EndOfBody() {
            bool last = false;
            {
                Lock guard(state_->lock);
                state_->running = false;
                WakeAllConditionVariable(&state_->changed);
                last = --state_->owners == 0;
            }
            if (last) {
                delete state_;
            }
        }
        EndOfBody(const EndOfBody&) = delete;
        EndOfBody& operator=(const EndOfBody&) = delete;

    private:
        State* state_;
    };

    static unsigned __stdcall Main(void* self) {
        JThread::RunBody(static_cast<JThread*>(self));
        return 0;
    }
};

void JThread::RunBody(JThread* self) {
    const State::EndOfBody end(self->state_);
    self->Thread();
}

JThread::JThread() : state_(new State()) {}

JThread::~JThread() {
    Kill();
    bool last = false;
    {
        Lock guard(state_->lock);
        if (state_->thread != nullptr) {
            // Only when the body deletes its own object: it cannot wait for itself.
            CloseHandle(state_->thread);
            state_->thread = nullptr;
        }
        last = --state_->owners == 0;
    }
    if (last) {
        delete state_;
    }
}

int JThread::Start() {
    State& state = *state_;
    Lock guard(state.lock);
    if (state.running) {
        return kErrAlreadyRunning;
    }
    state.ReapLocked();
    state.running = true;
    state.started = false;
    ++state.owners;
    unsigned threadId = 0;
    const uintptr_t thread = _beginthreadex(nullptr, 0, &State::Main, this, 0, &threadId);
    if (thread == 0) {
        state.running = false;
        --state.owners;
        return kErrCannotStart;
    }
    state.thread = reinterpret_cast<HANDLE>(thread);
    state.threadId = threadId;
    // A body that ends, or is killed, without the start signal fails the start.
    while (!state.started && state.running) {
        SleepConditionVariableCS(&state.changed, &state.lock, INFINITE);
    }
    return state.started ? 0 : kErrCannotStart;
}

int JThread::Kill() {
    State& state = *state_;
    Lock guard(state.lock);
    if (state.IsCurrentLocked()) {
        return kErrNotRunning;
    }
    if (!state.running) {
        state.ReapLocked();
        return kErrNotRunning;
    }
    // TerminateThread only starts the end; the wait makes it complete before
    // the lock is let go.
    TerminateThread(state.thread, 1);
    WaitForSingleObject(state.thread, INFINITE);
    CloseHandle(state.thread);
    state.thread = nullptr;
    state.running = false;
    --state.owners;  // the body's share, which its end would have given back
    WakeAllConditionVariable(&state.changed);
    return 0;
}

bool JThread::IsRunning() const {
    Lock guard(state_->lock);
    return state_->running;
}

bool JThread::WaitForEnd(uint32_t timeoutMs) const {
    State& state = *state_;
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    Lock guard(state.lock);
    while (state.running) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            break;
        }
        SleepConditionVariableCS(&state.changed, &state.lock, static_cast<DWORD>(deadline - now));
    }
    return !state.running;
}

bool JThread::IsCurrentThread() const {
    Lock guard(state_->lock);
    return state_->IsCurrentLocked();
}

void JThread::ThreadStarted() {
    Lock guard(state_->lock);
    state_->started = true;
    WakeAllConditionVariable(&state_->changed);
}
