// The nine functions of the connection library, on NetworkManager.
//
// One instance per process, made by the first call and ended by
// NdisDestroyInstance (a later call makes a new one). It has two threads:
// the GLib thread of the Session, where libnm runs, and a report thread,
// which alone calls the progress callback and sets the registered event, in
// the order the GLib thread reported, with no lock of the library held. So
// the callback never runs on the GLib thread and may call back into the
// library. NdisDestroyInstance returns, in every thread that calls it, only
// once the instance has been deleted: both threads have ended.
#include <pthread.h>
#include <windows.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "NDISAPI.h"
#include "NdisNmErrors.h"
#include "NmSession.h"

namespace {

thread_local bool t_onReportThread = false;

// The report thread: a queue of reports and the event to set on a drop.
class Reporter {
public:
    Reporter() : thread_([this] { Run(); }) {}
    ~Reporter() { Stop(); }
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    void Push(const ndisnm::Report& report) {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            queue_.push_back(report);
            changed_.notify_one();
        }
    }

    void Register(HANDLE event) {
        std::lock_guard lock(mutex_);
        event_ = event;
    }

    // Drops what has not been delivered and ends the thread once the report
    // in progress has returned. Callers at the same time all wait for that.
    // On the report thread itself (the process exiting from inside the
    // callback) the thread is let go: it never returns to the queue.
    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();
            changed_.notify_one();
        }
        std::lock_guard joining(joinMutex_);
        if (!thread_.joinable()) {
            return;
        }
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }

private:
    void Run() {
        pthread_setname_np(pthread_self(), "ndisnm-report");
        t_onReportThread = true;
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                return;
            }
            const ndisnm::Report report = queue_.front();
            queue_.pop_front();
            const HANDLE event = event_;
            lock.unlock();
            Deliver(report, event);
            lock.lock();
        }
    }

    static void Deliver(const ndisnm::Report& report, HANDLE event) {
        if (report.kind == ndisnm::Report::Kind::Down) {
            if (event != nullptr) {
                ::SetEvent(event);
            }
            return;
        }
        auto callback = reinterpret_cast<NdisProgressCallback>(report.context);
        if (callback != nullptr) {
            callback(0, report.progress, report.error);
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<ndisnm::Report> queue_;  // guarded by mutex_
    HANDLE event_ = nullptr;            // guarded by mutex_
    bool stopping_ = false;             // guarded by mutex_
    std::mutex joinMutex_;
    std::thread thread_;  // joined under joinMutex_
};

struct Instance {
    // The reporter outlives the session, whose GLib thread pushes into it
    // until the session has gone; NdisDestroyInstance stops it first.
    Reporter reporter;
    ndisnm::Session session{[this](const ndisnm::Report& report) { reporter.Push(report); }};
};

// Set once an instance has been deleted, for every NdisDestroyInstance that
// waits for it.
struct Gone {
    std::mutex mutex;
    std::condition_variable changed;
    bool gone = false;  // guarded by mutex
};

std::mutex g_mutex;
std::shared_ptr<Instance> g_instance;  // guarded by g_mutex
std::shared_ptr<Gone> g_gone;          // g_instance's, guarded by g_mutex

std::shared_ptr<Instance> TheInstance() {
    std::lock_guard lock(g_mutex);
    if (!g_instance) {
        auto gone = std::make_shared<Gone>();
        // The last holder deletes the instance (its threads end there), then
        // tells the destroys that wait.
        g_instance = std::shared_ptr<Instance>(new Instance, [gone](Instance* instance) {
            delete instance;
            std::lock_guard goneLock(gone->mutex);
            gone->gone = true;
            gone->changed.notify_all();
        });
        g_gone = std::move(gone);
    }
    return g_instance;
}

}  // namespace

extern "C" {

NDISAPI_API int32_t NdisGetConnState(void) {
    return TheInstance()->session.ConnState();
}

NDISAPI_API const char* NdisGetDeviceName(int32_t index) {
    return TheInstance()->session.DeviceName(index);
}

NDISAPI_API int32_t NdisSelectDevice(const char* name) {
    return TheInstance()->session.SelectDevice(name != nullptr ? name : "");
}

NDISAPI_API int32_t NdisConnect(NdisConnectParams* params, NdisProgressCallback callback) {
    if (params == nullptr) {
        return NdisNmError::kBadCall;
    }
    const auto text = [](const char* field, size_t size) { return std::string_view(field, strnlen(field, size)); };
    ndisnm::Profile profile;
    profile.name = text(params->text1, sizeof(params->text1));
    profile.user = text(params->text2, sizeof(params->text2));
    profile.secrets.password = ndisnm::SecretText(text(params->text3, sizeof(params->text3)));
    profile.secrets.pin = ndisnm::SecretText(text(params->text4, sizeof(params->text4)));
    profile.number = text(params->text5, sizeof(params->text5));
    profile.apn = text(params->text6, sizeof(params->text6));
    profile.roaming = (params->options & NdisConnectParams::kOption1) != 0;
    profile.watchLine = (params->options & NdisConnectParams::kOption2) != 0;
    return TheInstance()->session.Connect(profile, reinterpret_cast<uintptr_t>(callback));
}

NDISAPI_API int32_t NdisDisconnect(void) {
    return TheInstance()->session.Disconnect();
}

NDISAPI_API int32_t NdisCancelConnect(void) {
    return TheInstance()->session.Cancel();
}

NDISAPI_API int32_t NdisConnectionNotification(HANDLE event, int32_t /*value*/) {
    if (event == nullptr) {
        return NdisNmError::kBadCall;
    }
    TheInstance()->reporter.Register(event);
    return 0;
}

// NetworkManager follows suspend and resume itself; nothing to pass on.
NDISAPI_API int32_t NdisOnPowerbroadcast(uint32_t /*wParam*/, uint32_t /*lParam*/) {
    return 0;
}

NDISAPI_API int32_t NdisDestroyInstance(void) {
    if (t_onReportThread) {
        return NdisNmError::kBadCall;  // it cannot wait for its own thread
    }
    std::shared_ptr<Instance> instance;
    std::shared_ptr<Gone> gone;
    {
        std::lock_guard lock(g_mutex);
        instance = g_instance;
        gone = g_gone;
    }
    if (!instance) {
        return 0;
    }
    // The report thread ends first, while the instance still answers the
    // calls a report in progress may make; then the instance goes. Every
    // destroy at the same time waits for both, not only the first.
    instance->reporter.Stop();
    // A Connect still waiting for its modem's APN need not hold the end up.
    instance->session.Ending();
    {
        std::lock_guard lock(g_mutex);
        if (g_instance == instance) {
            g_instance.reset();
            g_gone.reset();
        }
    }
    instance.reset();  // the GLib thread ends when the last call holding it returns
    std::unique_lock goneLock(gone->mutex);
    gone->changed.wait(goneLock, [&] { return gone->gone; });
    return 0;
}

}  // extern "C"
