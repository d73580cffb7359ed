// Simulated NDIS connection library. The nine library functions answer what
// the control calls scripted, and every call is logged with its arguments.
//
// Locking: one mutex guards the whole state. It is never held while foreign
// code runs (the progress callback, the observer) or while a library thread
// is joined, so that the callback may call back into the library.
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "NdisSimControl.h"

namespace {

thread_local bool t_isLibraryThread = false;
// Set on the threads made by StartLibraryThread.
thread_local bool t_isStartedThread = false;

// The calling thread's number for the texts NdisGetDeviceName keeps (0: none
// given yet). Numbers are never reused, unlike thread ids.
thread_local uint64_t t_threadSerial = 0;

// A call as kept in the log: the text and the parameter block are stored only
// for the calls that carry them, so that long runs of NdisGetDeviceName stay
// small.
struct LoggedCall {
    int32_t function = 0;
    int32_t intArg = 0;
    uint32_t wParam = 0;
    uint32_t lParam = 0;
    HANDLE event = nullptr;
    NdisProgressCallback callback = nullptr;
    int32_t result = 0;
    uint32_t threadId = 0;
    std::string text;
    std::shared_ptr<const NdisConnectParams> params;
};

void Expand(const LoggedCall& in, NdisSimCall* out) {
    std::memset(out, 0, sizeof(*out));
    out->function = in.function;
    out->intArg = in.intArg;
    out->wParam = in.wParam;
    out->lParam = in.lParam;
    out->event = in.event;
    out->callback = in.callback;
    out->result = in.result;
    out->threadId = in.threadId;
    const size_t length = std::min(in.text.size(), sizeof(out->text) - 1);
    std::memcpy(out->text, in.text.data(), length);
    if (in.params) {
        std::memcpy(&out->params, in.params.get(), sizeof(out->params));
    }
}

// A thread of the library's own, kept until it is joined.
struct LibraryThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

struct ProgressScript {
    int32_t mode = NDISSIM_PROGRESS_NONE;
    int32_t progress = 0;
    int32_t error = 0;
};

class Library;
Library& TheLibrary();

class Library {
public:
    // Starts the call record of `function` on the calling thread.
    static LoggedCall Begin(int32_t function) {
        LoggedCall call;
        call.function = function;
        call.threadId = static_cast<uint32_t>(GetCurrentThreadId());
        return call;
    }

    int32_t Result(int32_t function) {
        std::lock_guard lock(mutex_);
        return results_[Index(function)];
    }

    // Logs `call`, then gives it to the observer with no lock held.
    void Record(LoggedCall&& call) {
        NdisSimObserver observer = nullptr;
        void* context = nullptr;
        // NdisSimCall is large; it lives on the heap so that deep stacks of
        // callers calling back into the library do not matter.
        std::unique_ptr<NdisSimCall> full;
        {
            std::lock_guard lock(mutex_);
            ++counts_[Index(call.function)];
            observer = observer_;
            context = observerContext_;
            if (observer != nullptr) {
                full = std::make_unique<NdisSimCall>();
                Expand(call, full.get());
            }
            if (logging_) {
                log_.push_back(std::move(call));
            }
        }
        if (observer != nullptr) {
            observer(full.get(), context);
        }
    }

    std::string DeviceName(int32_t index) {
        std::lock_guard lock(mutex_);
        if (endless_) {
            return "Device " + std::to_string(index);
        }
        if (index < 0 || static_cast<size_t>(index) >= devices_.size()) {
            return {};
        }
        return devices_[static_cast<size_t>(index)];
    }

    // Keeps `name` as the text NdisGetDeviceName returned last on the calling
    // thread. It stays valid until the same thread asks for a name again (or,
    // on a library thread, until that thread ends). The texts live here, not
    // in a thread_local std::string: in a DLL built with MinGW-w64 (static
    // runtime) the destructor of such an object, run as its thread ends,
    // corrupts the heap.
    const char* KeepDeviceName(std::string name) {
        std::lock_guard lock(mutex_);
        if (t_threadSerial == 0) {
            t_threadSerial = ++lastThreadSerial_;
        }
        std::string& kept = deviceNames_[t_threadSerial];
        kept = std::move(name);
        return kept.c_str();
    }

    // Drops the calling thread's text.
    void ForgetDeviceName() {
        std::lock_guard lock(mutex_);
        deviceNames_.erase(t_threadSerial);
    }

    // Takes the result of NdisConnect and keeps its callback and the
    // address of its block.
    int32_t AcceptConnect(const NdisConnectParams* params, NdisProgressCallback callback, ProgressScript* script) {
        std::lock_guard lock(mutex_);
        lastParams_ = params;
        lastCallback_ = callback;
        *script = progress_;
        return results_[NDISSIM_CONNECT];
    }

    int32_t RegisterEvent(HANDLE event) {
        std::lock_guard lock(mutex_);
        const int32_t result = results_[NDISSIM_CONNECTION_NOTIFICATION];
        if (result == 0) {
            event_ = event;
        }
        return result;
    }

    // Runs `work` on a new library thread that is joined later by WaitIdle
    // or Reset. When no thread can be made while other library threads still
    // deliver (a 32-bit process has room for only some hundreds of thread
    // stacks), it waits for one of them to end and tries again: an accepted
    // NdisConnect always delivers its report. False when no thread can be made
    // and none of the others is left to end.
    bool StartLibraryThread(std::function<void()> work) {
        auto shared = std::make_shared<const std::function<void()>>(std::move(work));
        for (;;) {
            std::vector<LibraryThread> finished = TakeFinishedThreads();
            JoinAll(finished);
            uint64_t endsSeen = 0;
            {
                std::lock_guard lock(mutex_);
                endsSeen = threadEnds_;
                ++startedRunning_;
            }
            auto done = std::make_shared<std::atomic<bool>>(false);
            try {
                std::thread thread([this, shared, done] {
                    t_isLibraryThread = true;
                    t_isStartedThread = true;
                    (*shared)();
                    ForgetDeviceName();
                    done->store(true);
                    {
                        std::lock_guard lock(mutex_);
                        --startedRunning_;
                        ++threadEnds_;
                    }
                    threadEnded_.notify_all();
                });
                std::lock_guard lock(mutex_);
                threads_.push_back(LibraryThread{std::move(thread), std::move(done)});
                return true;
            } catch (const std::system_error&) {
                {
                    std::lock_guard lock(mutex_);
                    --startedRunning_;
                }
                if (!WaitForAThreadToEnd(endsSeen)) {
                    return false;
                }
            } catch (...) {
                std::lock_guard lock(mutex_);
                --startedRunning_;
                return false;
            }
        }
    }

    // Runs `work` on a new library thread and waits for it.
    static bool RunOnLibraryThread(const std::function<void()>& work) {
        try {
            std::thread thread([&work] {
                t_isLibraryThread = true;
                work();
                TheLibrary().ForgetDeviceName();
            });
            thread.join();
            return true;
        } catch (...) {
            return false;
        }
    }

    NdisProgressCallback LastCallback() {
        std::lock_guard lock(mutex_);
        return lastCallback_;
    }

    const NdisConnectParams* LastParams() {
        std::lock_guard lock(mutex_);
        return lastParams_;
    }

    HANDLE Event() {
        std::lock_guard lock(mutex_);
        return event_;
    }

    HANDLE TakeEvent() {
        std::lock_guard lock(mutex_);
        return std::exchange(event_, nullptr);
    }

    // Joins every library thread but the calling one (a library thread cannot
    // wait for itself). Threads started meanwhile are joined too.
    void WaitIdle() {
        const std::thread::id self = std::this_thread::get_id();
        for (;;) {
            std::vector<LibraryThread> batch;
            {
                std::lock_guard lock(mutex_);
                auto split = std::stable_partition(threads_.begin(), threads_.end(), [self](const LibraryThread& t) {
                    return t.thread.get_id() == self;
                });
                std::move(split, threads_.end(), std::back_inserter(batch));
                threads_.erase(split, threads_.end());
            }
            if (batch.empty()) {
                return;
            }
            JoinAll(batch);
        }
    }

    // Takes the library threads that have ended out of the list, so that a
    // long run of threaded reports does not pile them up.
    std::vector<LibraryThread> TakeFinishedThreads() {
        std::vector<LibraryThread> finished;
        std::lock_guard lock(mutex_);
        auto split = std::stable_partition(threads_.begin(), threads_.end(),
                                           [](const LibraryThread& t) { return !t.done->load(); });
        std::move(split, threads_.end(), std::back_inserter(finished));
        threads_.erase(split, threads_.end());
        return finished;
    }

    // Waits until a library thread other than the calling one ends after
    // `endsSeen` ends; false at once when no other one still runs.
    bool WaitForAThreadToEnd(uint64_t endsSeen) {
        std::unique_lock lock(mutex_);
        const int64_t others = startedRunning_ - (t_isStartedThread ? 1 : 0);
        if (others <= 0 && threadEnds_ == endsSeen) {
            return false;
        }
        threadEnded_.wait(lock, [this, endsSeen] { return threadEnds_ != endsSeen; });
        return true;
    }

    void Reset() {
        WaitIdle();
        {
            std::lock_guard lock(mutex_);
            devices_.clear();
            endless_ = false;
            results_.fill(0);
            counts_.fill(0);
            progress_ = ProgressScript{};
            lastCallback_ = nullptr;
            lastParams_ = nullptr;
            event_ = nullptr;
            observer_ = nullptr;
            observerContext_ = nullptr;
            log_.clear();
            logging_ = true;
        }
        WaitIdle();
    }

    void SetDevices(const char* const* names, int32_t count) {
        std::vector<std::string> devices;
        if (names != nullptr && count > 0) {
            devices.reserve(static_cast<size_t>(count));
            for (int32_t i = 0; i < count; ++i) {
                const char* name = names[i];
                devices.emplace_back(name != nullptr ? name : "");
            }
        }
        std::lock_guard lock(mutex_);
        devices_ = std::move(devices);
    }

    void SetEndless(bool endless) {
        std::lock_guard lock(mutex_);
        endless_ = endless;
    }

    void SetResult(int32_t function, int32_t value) {
        if (!Valid(function)) {
            return;
        }
        std::lock_guard lock(mutex_);
        results_[Index(function)] = value;
    }

    void SetProgress(const ProgressScript& script) {
        std::lock_guard lock(mutex_);
        progress_ = script;
    }

    int32_t CallCount() {
        std::lock_guard lock(mutex_);
        return static_cast<int32_t>(log_.size());
    }

    int32_t GetCall(int32_t index, NdisSimCall* out) {
        std::lock_guard lock(mutex_);
        if (out == nullptr || index < 0 || static_cast<size_t>(index) >= log_.size()) {
            return -1;
        }
        Expand(log_[static_cast<size_t>(index)], out);
        return 0;
    }

    int32_t CountCalls(int32_t function) {
        if (!Valid(function)) {
            return 0;
        }
        std::lock_guard lock(mutex_);
        return counts_[Index(function)];
    }

    void ClearCalls() {
        std::lock_guard lock(mutex_);
        log_.clear();
        counts_.fill(0);
    }

    void SetLogging(bool enabled) {
        std::lock_guard lock(mutex_);
        logging_ = enabled;
    }

    void SetObserver(NdisSimObserver observer, void* context) {
        std::lock_guard lock(mutex_);
        observer_ = observer;
        observerContext_ = context;
    }

private:
    static bool Valid(int32_t function) { return function >= 0 && function < NDISSIM_FUNCTION_COUNT; }
    static size_t Index(int32_t function) { return static_cast<size_t>(function); }

    static void JoinAll(std::vector<LibraryThread>& threads) {
        for (LibraryThread& t : threads) {
            if (t.thread.joinable()) {
                t.thread.join();
            }
        }
    }

    std::mutex mutex_;
    std::vector<std::string> devices_;                       // guarded by mutex_
    bool endless_ = false;                                   // guarded by mutex_
    std::array<int32_t, NDISSIM_FUNCTION_COUNT> results_{};  // guarded by mutex_
    // Calls received per function, kept also while logging is off.
    std::array<int32_t, NDISSIM_FUNCTION_COUNT> counts_{};  // guarded by mutex_
    ProgressScript progress_;                               // guarded by mutex_
    NdisProgressCallback lastCallback_ = nullptr;           // guarded by mutex_
    const NdisConnectParams* lastParams_ = nullptr;         // guarded by mutex_
    HANDLE event_ = nullptr;                                // guarded by mutex_
    NdisSimObserver observer_ = nullptr;                    // guarded by mutex_
    void* observerContext_ = nullptr;                       // guarded by mutex_
    std::vector<LoggedCall> log_;                           // guarded by mutex_
    bool logging_ = true;                                   // guarded by mutex_
    std::vector<LibraryThread> threads_;                    // guarded by mutex_
    // Threads made by StartLibraryThread that have not ended, and how many
    // of them have ended in all.
    int64_t startedRunning_ = 0;  // guarded by mutex_
    uint64_t threadEnds_ = 0;     // guarded by mutex_
    std::condition_variable threadEnded_;
    // Node-based: a text stays where it is while other threads add theirs.
    std::unordered_map<uint64_t, std::string> deviceNames_;  // guarded by mutex_
    uint64_t lastThreadSerial_ = 0;                          // guarded by mutex_
};

// Never destroyed: library threads and late callers may still reach it while
// the process ends.
Library& TheLibrary() {
    static Library* library = new Library();
    return *library;
}

// The common shape of the functions that only log and answer their result.
int32_t Answer(LoggedCall&& call) {
    Library& library = TheLibrary();
    call.result = library.Result(call.function);
    const int32_t result = call.result;
    library.Record(std::move(call));
    return result;
}

}  // namespace

extern "C" {

NDISAPI_API int32_t NdisGetConnState(void) {
    return Answer(Library::Begin(NDISSIM_GET_CONN_STATE));
}

NDISAPI_API const char* NdisGetDeviceName(int32_t index) {
    Library& library = TheLibrary();
    LoggedCall call = Library::Begin(NDISSIM_GET_DEVICE_NAME);
    call.intArg = index;
    std::string name = library.DeviceName(index);
    library.Record(std::move(call));
    // Stored only now: an observer that asks for a name on this thread must
    // not change the text this call returns.
    return library.KeepDeviceName(std::move(name));
}

NDISAPI_API int32_t NdisSelectDevice(const char* name) {
    LoggedCall call = Library::Begin(NDISSIM_SELECT_DEVICE);
    call.text = name != nullptr ? name : "";
    return Answer(std::move(call));
}

NDISAPI_API int32_t NdisConnect(NdisConnectParams* params, NdisProgressCallback callback) {
    Library& library = TheLibrary();
    LoggedCall call = Library::Begin(NDISSIM_CONNECT);
    call.callback = callback;
    auto copy = std::make_shared<NdisConnectParams>();
    if (params != nullptr) {
        std::memcpy(copy.get(), params, sizeof(*copy));
    } else {
        std::memset(copy.get(), 0, sizeof(*copy));
    }
    call.params = std::move(copy);
    ProgressScript script;
    call.result = library.AcceptConnect(params, callback, &script);
    const int32_t result = call.result;
    library.Record(std::move(call));

    if (result == 0 && callback != nullptr) {
        if (script.mode == NDISSIM_PROGRESS_INLINE) {
            callback(0, script.progress, script.error);
        } else if (script.mode == NDISSIM_PROGRESS_THREAD) {
            library.StartLibraryThread([callback, script] { callback(0, script.progress, script.error); });
        }
    }
    return result;
}

NDISAPI_API int32_t NdisDisconnect(void) {
    return Answer(Library::Begin(NDISSIM_DISCONNECT));
}

NDISAPI_API int32_t NdisCancelConnect(void) {
    return Answer(Library::Begin(NDISSIM_CANCEL_CONNECT));
}

NDISAPI_API int32_t NdisConnectionNotification(HANDLE event, int32_t value) {
    Library& library = TheLibrary();
    LoggedCall call = Library::Begin(NDISSIM_CONNECTION_NOTIFICATION);
    call.event = event;
    call.intArg = value;
    call.result = library.RegisterEvent(event);
    const int32_t result = call.result;
    library.Record(std::move(call));
    return result;
}

NDISAPI_API int32_t NdisOnPowerbroadcast(uint32_t wParam, uint32_t lParam) {
    LoggedCall call = Library::Begin(NDISSIM_ON_POWERBROADCAST);
    call.wParam = wParam;
    call.lParam = lParam;
    return Answer(std::move(call));
}

NDISAPI_API int32_t NdisDestroyInstance(void) {
    const int32_t result = Answer(Library::Begin(NDISSIM_DESTROY_INSTANCE));
    // The library's use ends here: no thread of the library is left inside a
    // callback of its user, which may be unloaded next.
    TheLibrary().WaitIdle();
    return result;
}

// Control interface.

NDISAPI_API void NdisSimReset(void) {
    TheLibrary().Reset();
}

NDISAPI_API void NdisSimSetDevices(const char* const* names, int32_t count) {
    TheLibrary().SetDevices(names, count);
}

NDISAPI_API void NdisSimSetEndlessDevices(int32_t endless) {
    TheLibrary().SetEndless(endless != 0);
}

NDISAPI_API void NdisSimSetResult(int32_t function, int32_t value) {
    TheLibrary().SetResult(function, value);
}

NDISAPI_API void NdisSimSetConnState(int32_t state) {
    TheLibrary().SetResult(NDISSIM_GET_CONN_STATE, state);
}

NDISAPI_API void NdisSimSetConnectProgress(int32_t mode, int32_t progress, int32_t error) {
    TheLibrary().SetProgress(ProgressScript{mode, progress, error});
}

NDISAPI_API int32_t NdisSimFireProgress(int32_t progress, int32_t error, int32_t onLibraryThread) {
    NdisProgressCallback callback = TheLibrary().LastCallback();
    if (callback == nullptr) {
        return -1;
    }
    if (onLibraryThread == 0) {
        callback(0, progress, error);
        return 0;
    }
    return Library::RunOnLibraryThread([&] { callback(0, progress, error); }) ? 0 : -1;
}

NDISAPI_API int32_t NdisSimFireProgressAsync(int32_t progress, int32_t error) {
    Library& library = TheLibrary();
    NdisProgressCallback callback = library.LastCallback();
    if (callback == nullptr) {
        return -1;
    }
    return library.StartLibraryThread([callback, progress, error] { callback(0, progress, error); }) ? 0 : -1;
}

NDISAPI_API void NdisSimWaitIdle(void) {
    TheLibrary().WaitIdle();
}

NDISAPI_API const NdisConnectParams* NdisSimLastConnectParams(void) {
    return TheLibrary().LastParams();
}

// Both event calls answer -2 when the registered handle no longer works (it
// was closed, by its owner or by NdisSimCloseEvent).
NDISAPI_API int32_t NdisSimSignalDrop(void) {
    HANDLE event = TheLibrary().Event();
    if (event == nullptr) {
        return -1;
    }
    BOOL set = FALSE;
    if (!Library::RunOnLibraryThread([&] { set = SetEvent(event); })) {
        return -1;
    }
    return set != FALSE ? 0 : -2;
}

NDISAPI_API int32_t NdisSimWaitEventClear(uint32_t timeoutMs) {
    HANDLE event = TheLibrary().Event();
    if (event == nullptr) {
        return -1;
    }
    // The owner resets the event with its own call, which the library does
    // not see: look at the event until it is clear. A closed event fails the
    // wait and counts as clear.
    const ULONGLONG start = GetTickCount64();
    while (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) {
        if (GetTickCount64() - start >= timeoutMs) {
            return 1;
        }
        Sleep(1);
    }
    return 0;
}

NDISAPI_API int32_t NdisSimCloseEvent(void) {
    HANDLE event = TheLibrary().TakeEvent();
    if (event == nullptr) {
        return -1;
    }
    return CloseHandle(event) != FALSE ? 0 : -2;
}

NDISAPI_API int32_t NdisSimCallCount(void) {
    return TheLibrary().CallCount();
}

NDISAPI_API int32_t NdisSimGetCall(int32_t index, NdisSimCall* out) {
    return TheLibrary().GetCall(index, out);
}

NDISAPI_API int32_t NdisSimCountCalls(int32_t function) {
    return TheLibrary().CountCalls(function);
}

NDISAPI_API void NdisSimClearCalls(void) {
    TheLibrary().ClearCalls();
}

NDISAPI_API void NdisSimSetLogging(int32_t enabled) {
    TheLibrary().SetLogging(enabled != 0);
}

NDISAPI_API void NdisSimSetObserver(NdisSimObserver observer, void* context) {
    TheLibrary().SetObserver(observer, context);
}

NDISAPI_API int32_t NdisSimIsLibraryThread(void) {
    return t_isLibraryThread ? 1 : 0;
}

}  // extern "C"
