// JThread on pthreads.
//
// The body runs with cancellation disabled; the Win32 stand-in's waits and
// Sleep enable it for their own duration, so Kill's pthread_cancel lands only
// there and unwinds the body's frames with abi::__forced_unwind. The unwind
// must not meet a noexcept frame (a destructor that waits, say): that ends
// the process.
//
// Lock order: State::mutex is a leaf; nothing else is taken while it is held,
// except that a finished thread is joined under it (ReapLocked), which is
// safe because a thread never takes the mutex again once it has reported its
// end.

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include "jthread.h"

namespace {

class Lock {
public:
    explicit Lock(pthread_mutex_t& mutex) : mutex_(mutex) { Acquire(); }
    ~Lock() {
        if (held_) {
            pthread_mutex_unlock(&mutex_);
        }
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void Acquire() {
        pthread_mutex_lock(&mutex_);
        held_ = true;
    }
    void Release() {
        pthread_mutex_unlock(&mutex_);
        held_ = false;
    }

private:
    pthread_mutex_t& mutex_;
    bool held_ = false;
};

}  // namespace

// Shared by the object and its running thread; whichever lets go last deletes
// it, so a body that deletes its own object still ends cleanly.
struct JThread::State {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed{};  // on CLOCK_MONOTONIC; signalled whenever a flag below changes
    pthread_t thread{};        // guarded by mutex; valid while hasThread
    bool hasThread = false;    // guarded by mutex; created and neither joined nor detached
    bool running = false;      // guarded by mutex
    bool started = false;      // guarded by mutex; the body gave ThreadStarted
    bool killing = false;      // guarded by mutex; a Kill joins the thread outside the lock
    int owners = 1;            // guarded by mutex; the object, plus the thread while its body runs

    State() {
        pthread_condattr_t attributes;
        pthread_condattr_init(&attributes);
        pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
        pthread_cond_init(&changed, &attributes);
        pthread_condattr_destroy(&attributes);
    }
    ~State() {
        pthread_cond_destroy(&changed);
        pthread_mutex_destroy(&mutex);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Called with the mutex held: waits out a Kill in progress, then joins a
    // thread whose body has ended.
    void ReapLocked() {
        while (killing) {
            pthread_cond_wait(&changed, &mutex);
        }
        if (hasThread && !running) {
            pthread_join(thread, nullptr);
            hasThread = false;
        }
    }

    bool IsCurrentLocked() const { return hasThread && pthread_equal(thread, pthread_self()) != 0; }

    // Reports the end of the body, on return and during a forced unwind
    // alike. It touches only the State, never the object, which may be gone.
    class EndOfBody {
    public:
        explicit EndOfBody(State* state) : state_(state) {}
        ~EndOfBody() {
            bool last = false;
            {
                Lock lock(state_->mutex);
                state_->running = false;
                pthread_cond_broadcast(&state_->changed);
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

    static void* Main(void* self) {
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
        JThread::RunBody(static_cast<JThread*>(self));
        return nullptr;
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
        Lock lock(state_->mutex);
        if (state_->hasThread) {
            // Only when the body deletes its own object: it cannot join itself.
            pthread_detach(state_->thread);
            state_->hasThread = false;
        }
        last = --state_->owners == 0;
    }
    if (last) {
        delete state_;
    }
}

int JThread::Start() {
    State& state = *state_;
    Lock lock(state.mutex);
    while (state.killing) {
        pthread_cond_wait(&state.changed, &state.mutex);
    }
    if (state.running) {
        return kErrAlreadyRunning;
    }
    state.ReapLocked();
    state.running = true;
    state.started = false;
    ++state.owners;
    if (pthread_create(&state.thread, nullptr, &State::Main, this) != 0) {
        state.running = false;
        --state.owners;
        return kErrCannotStart;
    }
    state.hasThread = true;
    // A body that ends, or is killed, without the start signal fails the start.
    while (!state.started && state.running) {
        pthread_cond_wait(&state.changed, &state.mutex);
    }
    return state.started ? 0 : kErrCannotStart;
}

int JThread::Kill() {
    State& state = *state_;
    Lock lock(state.mutex);
    if (state.IsCurrentLocked()) {
        return kErrNotRunning;
    }
    while (state.killing) {
        pthread_cond_wait(&state.changed, &state.mutex);
    }
    if (!state.running) {
        state.ReapLocked();
        return kErrNotRunning;
    }
    // The body reports its end under the mutex while it unwinds, so the join
    // runs without it; `killing` keeps other callers off the thread meanwhile.
    state.killing = true;
    const pthread_t target = state.thread;
    lock.Release();
    pthread_cancel(target);
    pthread_join(target, nullptr);
    lock.Acquire();
    state.hasThread = false;
    state.running = false;
    state.killing = false;
    pthread_cond_broadcast(&state.changed);
    return 0;
}

bool JThread::IsRunning() const {
    Lock lock(state_->mutex);
    return state_->running;
}

bool JThread::WaitForEnd(uint32_t timeoutMs) const {
    State& state = *state_;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000u);
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000u) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    Lock lock(state.mutex);
    while (state.running) {
        if (pthread_cond_timedwait(&state.changed, &state.mutex, &deadline) == ETIMEDOUT) {
            break;
        }
    }
    return !state.running;
}

bool JThread::IsCurrentThread() const {
    Lock lock(state_->mutex);
    return state_->IsCurrentLocked();
}

void JThread::ThreadStarted() {
    Lock lock(state_->mutex);
    state_->started = true;
    pthread_cond_broadcast(&state_->changed);
}
