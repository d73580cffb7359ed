// The session's inside, shared by the files that implement it by concern:
// NmSession.cpp (the GLib thread, the bus and the client) and NmAttempt.cpp
// (the attempt, its bound, its end, and what the secret agent of
// NmSecretAgent.cpp answers for it). The device list and its names are an
// object of their own (NmDevices.h) that the session owns.
//
// Every libnm object is made, used and dropped on the GLib thread. Other
// threads hand it closures through a queue guarded by a std::mutex (the loop
// is only woken through GLib), so that every hand-over is ordered by a lock
// the sanitizers see. Answers come back through a Completion, which the
// caller waits for at most kCallTimeout.
//
// What callers read most is published by the GLib thread instead: the
// device list as an unchanging snapshot (NmDevices.h) and the connection
// state as an atomic.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

// Some libnm headers lack C++ linkage markers.
extern "C" {
#include <NetworkManager.h>
}

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NdisNmErrors.h"
#include "NmDevices.h"
#include "NmReasons.h"
#include "NmSecretAgent.h"
#include "NmSecrets.h"
#include "NmSession.h"

namespace ndisnm {

// One answer, set once on the GLib thread and waited for by the caller.
class Completion {
public:
    // False when the caller no longer waits (it timed out).
    bool Set(int32_t value) {
        std::lock_guard lock(mutex_);
        if (set_) {
            return !abandoned_;
        }
        set_ = true;
        value_ = value;
        changed_.notify_all();
        return !abandoned_;
    }

    int32_t Wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [this] { return set_; })) {
            abandoned_ = true;
            return NdisNmError::kTimedOut;
        }
        return value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;        // guarded by mutex_
    bool abandoned_ = false;  // guarded by mutex_
    int32_t value_ = 0;       // guarded by mutex_
};

using Finish = std::shared_ptr<Completion>;

// The attempt bound: DIALBRIDGE_NM_ATTEMPT_LIMIT in whole seconds (1 to
// 600), else kDefaultAttemptLimit.
inline constexpr std::chrono::seconds kDefaultAttemptLimit{120};
std::chrono::seconds AttemptLimit();

class Session::Impl {
public:
    explicit Impl(ReportSink sink);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    const char* DeviceName(int32_t index);
    int32_t SelectDevice(const std::string& name);
    int32_t Connect(const std::string& profile, const Secrets& secrets, uintptr_t context);
    int32_t Disconnect();
    int32_t Cancel();
    int32_t ConnState() const { return connected_.load() ? 1 : 0; }

private:
    struct Attempt {
        NMActiveConnection* active = nullptr;  // one reference held
        NMDevice* device = nullptr;            // one reference held, or none
        gulong stateHandler = 0;
        uintptr_t context = 0;
        guint deviceReason = 0;    // the device's reason for going down meanwhile
        GSource* bound = nullptr;  // the attempt bound's timer, one reference held
        bool connected = false;
        bool deliberate = false;  // ended by the library's own request: not reported
    };

    // An activation request NetworkManager has not answered yet.
    struct Pending {
        bool dropped = false;  // cancelled meanwhile: end its connection on arrival
    };

    // The connection being activated and the profile's secrets for it; the
    // secret agent answers for this connection only.
    struct InFlight {
        std::string connectionPath;
        Secrets secrets;
        std::shared_ptr<Pending> pending;  // the request that started it
        bool refused = false;              // a secret was asked that the profile does not hold
    };

    // A D-Bus request in flight, with what its answer needs.
    struct Request {
        Impl* self;
        Finish finish;
        uintptr_t context;
        std::shared_ptr<Pending> pending = nullptr;
        std::string uuid = {};                                // the profile's, for an activation
        std::chrono::steady_clock::time_point deadline = {};  // the attempt bound's end
    };

    // --- NmSession.cpp: the GLib thread, the bus and the client ---
    int32_t Call(std::function<void(NMClient*, const Finish&)> body);
    void EnsureClient();
    void Post(std::function<void()> task);
    static gboolean DrainTasks(gpointer data);
    void Run();
    void Shutdown();
    void FinishShutdown();
    void EndInNetworkManager(NMActiveConnection* active);
    void WithClient(std::function<void(NMClient*)> then);
    static void OnBusReady(GObject*, GAsyncResult* result, gpointer data);
    static void OnClientReady(GObject* source, GAsyncResult* result, gpointer data);
    void ClientReady(NMClient* client);
    void ClientReadyOnceNamed();
    static void OnBusClosed(GDBusConnection*, gboolean, GError*, gpointer data);
    static void OnRunningChanged(gpointer data);
    void DropClient();
    void DropBus();
    void DropAgent();
    void KeepContextFor(GObject* busyWatcher);
    void LoseConnection();

    // --- NmAttempt.cpp: the attempt, its bound, its end, its secrets ---
    void StartActivation(NMClient* client, const std::string& profile, const Secrets& secrets, uintptr_t context,
                         const std::string& selected, std::chrono::steady_clock::time_point deadline,
                         const Finish& finish);
    static void OnActivated(GObject* source, GAsyncResult* result, gpointer data);
    void Follow(NMActiveConnection* active, uintptr_t context, std::chrono::steady_clock::time_point deadline);
    static void OnStateChanged(NMActiveConnection* active, guint state, guint reason, gpointer data);
    void OnDeviceStateChanged(NMDevice* device, guint state, guint reason);
    static void OnActiveRemoved(NMClient*, NMActiveConnection* active, gpointer data);
    static gboolean OnBoundPassed(gpointer data);
    void Activated();
    void EndAttempt(guint reason);
    void FailAttempt(int32_t code);
    int32_t CodeForEnd(guint reason, const Attempt& attempt) const;
    bool IsStillListed(NMDevice* device) const;
    void ForgetAttempt();
    void ForgetInFlight();
    bool DropPending();
    void Deactivate(const Finish& finish);
    static void OnDeactivated(GObject* source, GAsyncResult* result, gpointer data);
    GVariant* AnswerSecrets(const SecretRequest& request);
    void SetConnected(bool connected) { connected_.store(connected); }
    void Emit(const Report& report);

    const ReportSink sink_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GCancellable* cancellable_ = nullptr;
    std::thread thread_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> clientUp_{false};  // a client is there (set on the GLib thread)

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;  // guarded by mutex_

    // GLib thread only.
    GDBusConnection* bus_ = nullptr;
    NMClient* client_ = nullptr;
    std::unique_ptr<SecretAgent> agent_;
    bool connecting_ = false;
    bool shuttingDown_ = false;
    bool shutDown_ = false;          // FinishShutdown has run
    int shutdownDeactivations_ = 0;  // EndInNetworkManager's requests unanswered
    int pendingRequests_ = 0;
    int busyWatchers_ = 0;
    std::vector<std::function<void(NMClient*)>> clientWaiters_;
    NMClient* clientToAnnounce_ = nullptr;  // made, its waiters told once the modems' names are read
    std::optional<Attempt> attempt_;
    std::shared_ptr<Pending> pending_;  // the activation request not answered yet
    std::optional<InFlight> inFlight_;

    // The device list and its names (its own lock for what callers read).
    std::unique_ptr<DeviceList> devices_;
};

}  // namespace ndisnm
