// Events, waits, Sleep, the tick count, the last error and the thread id of
// the Win32 stand-in, on pthreads.

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <unordered_map>

#include "kernel32_standin_control.h"
#include "windows.h"

namespace {

thread_local DWORD t_lastError = 0;

struct Event {
    bool manualReset;
    bool signalled;
};

// One mutex and one condition variable serve every event: a wait may watch
// several events at once, so SetEvent wakes all waiters and each rechecks its
// own handles. Events are few here, so the broadcast costs little.
//
// Handles are numbers handed out once (multiples of 4, as on Windows), never
// pointers, so a closed or made-up handle is looked up and refused instead of
// dereferenced, and a closed handle's value does not come back for a new event.
// The map holds shared pointers so that a wait keeps its events alive while
// another thread closes their handles, as Windows keeps an object alive while
// a wait refers to it.
struct Registry {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed{};                                      // on CLOCK_MONOTONIC
    std::unordered_map<uintptr_t, std::shared_ptr<Event>> events;  // guarded by mutex
    uintptr_t lastHandle = 0;                                      // guarded by mutex
    int failCreateCount = 0;                                       // guarded by mutex

    Registry() {
        pthread_condattr_t attributes;
        pthread_condattr_init(&attributes);
        pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
        pthread_cond_init(&changed, &attributes);
        pthread_condattr_destroy(&attributes);
    }
};

// Never destroyed: threads may still wait or close handles while the process
// runs its exit handlers.
Registry& TheRegistry() {
    static Registry* const registry = new Registry();
    return *registry;
}

// Unlocks on every way out, a forced unwind included: pthread_cond_wait takes
// the mutex back before a cancellation unwinds from it.
class Lock {
public:
    explicit Lock(pthread_mutex_t& mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
    ~Lock() { pthread_mutex_unlock(&mutex_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pthread_mutex_t& mutex_;
};

// JThread bodies run with cancellation disabled; a wait enables it for its own
// duration only, so that JThread::Kill lands there and nowhere else. The
// previous state comes back on return and during the unwind.
class CancellationWindow {
public:
    CancellationWindow() { pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &previous_); }
    ~CancellationWindow() { pthread_setcancelstate(previous_, nullptr); }
    CancellationWindow(const CancellationWindow&) = delete;
    CancellationWindow& operator=(const CancellationWindow&) = delete;

private:
    int previous_ = PTHREAD_CANCEL_ENABLE;
};

timespec MonotonicAfter(DWORD milliseconds) {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += static_cast<time_t>(milliseconds / 1000u);
    at.tv_nsec += static_cast<long>(milliseconds % 1000u) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

uintptr_t HandleValue(HANDLE handle) {
    return reinterpret_cast<uintptr_t>(handle);
}

// Called with the registry's mutex held.
Event* FindLocked(Registry& registry, HANDLE handle) {
    const auto found = registry.events.find(HandleValue(handle));
    return found == registry.events.end() ? nullptr : found->second.get();
}

// SetEvent and ResetEvent: sets the event's state, waking the waiters when it
// becomes signalled. FALSE for a closed or unknown handle.
BOOL SetSignalled(HANDLE handle, bool signalled) {
    Registry& registry = TheRegistry();
    Lock lock(registry.mutex);
    Event* event = FindLocked(registry, handle);
    if (event == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->signalled = signalled;
    if (signalled) {
        pthread_cond_broadcast(&registry.changed);
    }
    return TRUE;
}

// Called with the registry's mutex held. Takes the events that satisfy the
// wait (consuming auto-reset ones) and returns the wait's result, or
// WAIT_TIMEOUT when the wait is not satisfied yet.
DWORD TrySatisfyLocked(const std::shared_ptr<Event>* events, DWORD count, bool waitAll) {
    if (!waitAll) {
        for (DWORD i = 0; i < count; ++i) {
            Event& event = *events[i];
            if (event.signalled) {
                if (!event.manualReset) {
                    event.signalled = false;
                }
                return WAIT_OBJECT_0 + i;
            }
        }
        return WAIT_TIMEOUT;
    }
    for (DWORD i = 0; i < count; ++i) {
        if (!events[i]->signalled) {
            return WAIT_TIMEOUT;
        }
    }
    for (DWORD i = 0; i < count; ++i) {
        if (!events[i]->manualReset) {
            events[i]->signalled = false;
        }
    }
    return WAIT_OBJECT_0;
}

}  // namespace

extern "C" {

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES /*attributes*/, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    if (name != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);  // named events are outside the subset
        return nullptr;
    }
    Registry& registry = TheRegistry();
    try {
        auto event = std::make_shared<Event>(Event{manualReset != FALSE, initialState != FALSE});
        Lock lock(registry.mutex);
        if (registry.failCreateCount > 0) {
            --registry.failCreateCount;
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        const uintptr_t value = registry.lastHandle + 4;
        registry.events.emplace(value, std::move(event));
        registry.lastHandle = value;
        SetLastError(0);
        return reinterpret_cast<HANDLE>(value);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL SetEvent(HANDLE handle) {
    return SetSignalled(handle, true);
}

BOOL ResetEvent(HANDLE handle) {
    return SetSignalled(handle, false);
}

BOOL CloseHandle(HANDLE handle) {
    Registry& registry = TheRegistry();
    Lock lock(registry.mutex);
    if (registry.events.erase(HandleValue(handle)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    const timespec deadline = MonotonicAfter(milliseconds == INFINITE ? 0 : milliseconds);
    std::array<std::shared_ptr<Event>, MAXIMUM_WAIT_OBJECTS> events;

    CancellationWindow cancellation;
    pthread_testcancel();  // a pending Kill lands here even when the wait would not block

    Registry& registry = TheRegistry();
    Lock lock(registry.mutex);
    for (DWORD i = 0; i < count; ++i) {
        const auto found = registry.events.find(HandleValue(handles[i]));
        if (found == registry.events.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        events[i] = found->second;
        for (DWORD j = 0; waitAll != FALSE && j < i; ++j) {
            if (events[j] == events[i]) {
                SetLastError(ERROR_INVALID_PARAMETER);  // Windows refuses duplicates in a wait-all
                return WAIT_FAILED;
            }
        }
    }
    bool timedOut = milliseconds == 0;
    for (;;) {
        const DWORD result = TrySatisfyLocked(events.data(), count, waitAll != FALSE);
        if (result != WAIT_TIMEOUT || timedOut) {
            return result;
        }
        if (milliseconds == INFINITE) {
            pthread_cond_wait(&registry.changed, &registry.mutex);
        } else if (pthread_cond_timedwait(&registry.changed, &registry.mutex, &deadline) == ETIMEDOUT) {
            timedOut = true;  // one last look: the event may have come with the deadline
        }
    }
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

void Sleep(DWORD milliseconds) {
    CancellationWindow cancellation;
    pthread_testcancel();
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        for (;;) {
            pause();
        }
    }
    const timespec deadline = MonotonicAfter(milliseconds);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

ULONGLONG GetTickCount64(void) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec / 1000000L);
}

DWORD GetLastError(void) {
    return t_lastError;
}

void SetLastError(DWORD error) {
    t_lastError = error;
}

DWORD GetCurrentThreadId(void) {
    return static_cast<DWORD>(gettid());
}

// explicit_bzero is documented not to be removed as a dead store, which a
// plain memset before free or end of scope may be.
void* SecureZeroMemory(void* destination, size_t length) {
    if (destination != nullptr && length != 0) {
        explicit_bzero(destination, length);
    }
    return destination;
}

void Kernel32StandInFailCreateEvent(int count) {
    Registry& registry = TheRegistry();
    Lock lock(registry.mutex);
    registry.failCreateCount = count > 0 ? count : 0;
}

int Kernel32StandInOpenEventCount(void) {
    Registry& registry = TheRegistry();
    Lock lock(registry.mutex);
    return static_cast<int>(registry.events.size());
}

}  // extern "C"
