// The session's inside: the GLib thread, the bus, the client and the secret
// agent (NmSession.cpp), the device list and its names (a DeviceList of
// NmDevices.h, holding its own state), and the attempts it makes and hands
// NetworkManager's answers to (each an Attempt of NmAttempt.h, holding its
// own state).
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
#include "NmAttempt.h"
#include "NmConnection.h"
#include "NmDevices.h"
#include "NmOperator.h"
#include "NmProviders.h"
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

// How long a connection to build waits for its modem's operator codes (and
// never past the attempt bound).
inline constexpr int64_t kApnLookupMs = 2000;

class Session::Impl final : private AttemptHost {
public:
    explicit Impl(ReportSink sink);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    const char* DeviceName(int32_t index);
    int32_t SelectDevice(const std::string& name);
    int32_t Connect(const Profile& profile, uintptr_t context);
    int32_t Disconnect();
    int32_t Cancel();
    int32_t ConnState() const { return connected_.load() ? 1 : 0; }
    void Ending();

private:
    // A D-Bus request in flight, with what its answer needs.
    struct Request {
        Impl* self;
        Finish finish;
        std::shared_ptr<Attempt> attempt = nullptr;  // the attempt an activation request is for
        std::string connectionPath = {};             // the connection a deletion is for
    };
    // A connection to build, waiting for its modem's operator codes to
    // look its APN up; nothing is sent to NetworkManager meanwhile.
    struct ApnLookup {
        Profile profile;
        NMDevice* device = nullptr;  // one reference held, or null (NetworkManager's choice)
        uintptr_t context = 0;
        std::chrono::steady_clock::time_point deadline;
        Finish finish;
        std::shared_ptr<OperatorRead> read;

        ApnLookup() = default;
        ApnLookup(const ApnLookup&) = delete;
        ApnLookup& operator=(const ApnLookup&) = delete;
        ~ApnLookup() {
            if (device != nullptr) {
                g_object_unref(device);
            }
        }
    };

    // --- NmSession.cpp: the GLib thread, the bus and the client ---
    int32_t Call(std::function<void(NMClient*, const Finish&)> body);
    void EnsureClient();
    void Post(std::function<void()> task);
    static gboolean DrainTasks(gpointer data);
    void Run();
    void Shutdown();
    void FinishShutdown();
    void EndInNetworkManager(NMActiveConnection* active, NMRemoteConnection* toDelete = nullptr);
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

    // --- NmSession.cpp: the attempts, made and handed NetworkManager's answers ---
    void StartActivation(NMClient* client, const Profile& profile, uintptr_t context, const std::string& selected,
                         std::chrono::steady_clock::time_point deadline, const Finish& finish);
    NMRemoteConnection* ExistingConnection(NMClient* client, const std::string& name) const;
    bool CarriesAnother(NMDevice* device) const;
    NMDevice* FreeModem(NMClient* client, int32_t& code) const;
    void Build(NMClient* client, const Profile& profile, NMDevice* device, uintptr_t context,
               std::chrono::steady_clock::time_point deadline, const Finish& finish);
    NMDevice* SoleModem(NMClient* client) const;
    void SendBuilt(NMClient* client, const Profile& profile, NMDevice* device, uintptr_t context,
                   std::chrono::steady_clock::time_point deadline, const Finish& finish);
    static void OnActivated(GObject* source, GAsyncResult* result, gpointer data);
    static void OnActiveRemoved(NMClient*, NMActiveConnection* active, gpointer data);
    bool DropRequested();
    void StopAnswering();
    void ForgetFollowed();
    void Deactivate(const Finish& finish);
    static void OnDeactivated(GObject* source, GAsyncResult* result, gpointer data);
    static void OnDeleted(GObject* source, GAsyncResult* result, gpointer data);
    GVariant* AnswerSecrets(const SecretRequest& request);

    // AttemptHost
    NMClient* Client() const override { return client_; }
    GMainContext* Context() const override { return context_; }
    bool AgentRegistered() const override { return agent_ && agent_->Registered(); }
    void Emit(const Report& report) override;
    void SetConnected(bool connected) override { connected_.store(connected); }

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
    std::string providerDatabase_;          // the provider database's path, as of the last Connect
    std::shared_ptr<ApnLookup> looking_;    // a connection to build whose APN is being looked up
    std::shared_ptr<Attempt> requested_;    // the activation request not answered yet
    std::shared_ptr<Attempt> followed_;     // the attempt NetworkManager took last, while not replaced
    const std::string userName_;            // the process's user, for the permissions of a built connection

    // The device list and its names (its own lock for what callers read).
    std::unique_ptr<DeviceList> devices_;
};

}  // namespace ndisnm
