// JThread: a thread object that runs its Thread() body on a thread of its own.
//
// - Start() creates the thread and returns 0 only after the body has called
//   ThreadStarted(); it returns kErrCannotStart when no thread can be made and
//   kErrAlreadyRunning while the body still runs. A thread that has ended can
//   be started again.
// - IsRunning() is true from before the body is called until after it has
//   returned (or the thread was ended by force).
// - WaitForEnd(ms) waits, on a monotonic clock, until the body has returned.
// - Kill() ends a running body by force and marks it not running; it returns
//   kErrNotRunning (and does nothing) when no body runs, or when it is called
//   from the body's own thread. It returns only once the thread is gone, so
//   nothing of the body runs afterwards.
//   On Linux the end lands only where the body waits in Sleep or one of the
//   stand-in's wait calls (the thread is a deferred-cancel pthread with
//   cancellation enabled only inside those waits); C++ destructors of the
//   body's frames run, and every catch (...) on the way must rethrow
//   JThreadForcedEnd. A body that never reaches such a wait cannot be ended.
//   On Windows the end is TerminateThread: it lands wherever the body is, runs
//   no code of the thread and releases none of its locks.
// - The destructor ends a body that still runs with Kill(), then releases the
//   thread. A derived class whose body uses its own members must stop the
//   body in its own destructor, before those members go.
#pragma once

#include <cstdint>

#if defined(_WIN32)
// TerminateThread runs no code in the thread, so no exception marks it.
struct JThreadForcedEnd {};
#define JTHREAD_FORCED_END_HANDLER
#else
#include <cxxabi.h>
// The exception with which a forced end unwinds the body's frames.
using JThreadForcedEnd = abi::__forced_unwind;
// Marks a function that rethrows JThreadForcedEnd from a handler: the forced
// unwind carries no exception object, which the undefined-behaviour
// sanitizer's null-reference check would take for a fault.
#define JTHREAD_FORCED_END_HANDLER __attribute__((no_sanitize("null")))
#endif

class JThread {
public:
    static constexpr int kErrCannotStart = -1;
    static constexpr int kErrAlreadyRunning = -2;
    static constexpr int kErrNotRunning = -3;

    JThread();
    virtual ~JThread();
    JThread(const JThread&) = delete;
    JThread& operator=(const JThread&) = delete;

    int Start();
    int Kill();
    bool IsRunning() const;
    // True when the body is not running (any more) within timeoutMs.
    bool WaitForEnd(uint32_t timeoutMs) const;
    // True when called on this object's own thread.
    bool IsCurrentThread() const;

protected:
    // The body gives this once, as soon as it runs; Start() returns then.
    void ThreadStarted();
    // The body, run on the new thread. Its result is not used.
    virtual void* Thread() = 0;

private:
    struct State;
    static void RunBody(JThread* self);
    State* state_;
};
