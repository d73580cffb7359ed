// libnm on a GLib thread of the library's own.
//
// Every libnm object is made, used and dropped on the GLib thread. Other
// threads hand it closures through a queue guarded by a std::mutex (the loop
// is only woken through GLib), so that every hand-over is ordered by a lock
// the sanitizers see. Answers come back through a Completion, which the
// caller waits for at most kCallTimeout.
//
// What callers read most is published by the GLib thread instead: the
// device list as an unchanging snapshot (with a version number, so that a
// thread's walk keeps its own snapshot and takes a new one only when the
// list changed) and the connection state as an atomic.
//
// The system bus connection is made by the library itself, not taken from
// GLib's shared one: a shared bus connection ends the process when the bus
// goes away, and the bus address is read anew for each connection, so that
// NetworkManager is picked up again after the bus or NetworkManager return.
#include "NmSession.h"

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>
#include <pthread.h>

// Some libnm headers lack C++ linkage markers.
extern "C" {
#include <NetworkManager.h>
}

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "NdisNmErrors.h"

namespace ndisnm {
namespace {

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

int DeviceRank(NMDeviceType type) {
    switch (type) {
        case NM_DEVICE_TYPE_MODEM:
            return 0;
        case NM_DEVICE_TYPE_ETHERNET:
            return 1;
        case NM_DEVICE_TYPE_WIFI:
            return 2;
        case NM_DEVICE_TYPE_BT:
            return 3;
        default:
            return 4;
    }
}

const char* DeviceKindLabel(NMDevice* device) {
    switch (nm_device_get_device_type(device)) {
        case NM_DEVICE_TYPE_MODEM:
            return "Mobile broadband modem";
        case NM_DEVICE_TYPE_ETHERNET:
            return "Ethernet adapter";
        case NM_DEVICE_TYPE_WIFI:
            return "Wi-Fi adapter";
        case NM_DEVICE_TYPE_BT:
            return "Bluetooth device";
        default:
            return nm_device_get_type_description(device);
    }
}

// "<maker> <model> (<interface>)" where libnm knows maker and model, else
// "<kind> (<interface>)".
std::string DisplayName(NMDevice* device) {
    const char* vendor = nm_device_get_vendor(device);
    const char* product = nm_device_get_product(device);
    std::string name;
    if (vendor != nullptr && *vendor != '\0') {
        name = vendor;
    }
    if (product != nullptr && *product != '\0') {
        name += name.empty() ? "" : " ";
        name += product;
    }
    if (name.empty()) {
        const char* label = DeviceKindLabel(device);
        name = label != nullptr ? label : "Network device";
    }
    const char* iface = nm_device_get_iface(device);
    if (iface != nullptr && *iface != '\0') {
        name += " (";
        name += iface;
        name += ")";
    }
    return name;
}

int32_t CodeForReason(guint reason) {
    switch (reason) {
        case NM_ACTIVE_CONNECTION_STATE_REASON_DEVICE_REMOVED:
            return NdisNmError::kDeviceRemoved;
        case NM_ACTIVE_CONNECTION_STATE_REASON_DEVICE_DISCONNECTED:
            return NdisNmError::kDeviceDisconnected;
        case NM_ACTIVE_CONNECTION_STATE_REASON_NO_SECRETS:
        case NM_ACTIVE_CONNECTION_STATE_REASON_LOGIN_FAILED:
            return NdisNmError::kAuthentication;
        case NM_ACTIVE_CONNECTION_STATE_REASON_CONNECT_TIMEOUT:
        case NM_ACTIVE_CONNECTION_STATE_REASON_SERVICE_START_TIMEOUT:
            return NdisNmError::kSetupTimedOut;
        case NM_ACTIVE_CONNECTION_STATE_REASON_IP_CONFIG_INVALID:
            return NdisNmError::kIpConfig;
        case NM_ACTIVE_CONNECTION_STATE_REASON_CONNECTION_REMOVED:
            return NdisNmError::kProfileRemoved;
        default:
            return NdisNmError::kFailed;
    }
}

// The code for the device's own reason where it says more than "the device
// disconnected"; 0 where it does not.
int32_t CodeForDeviceReason(guint reason) {
    switch (reason) {
        case NM_DEVICE_STATE_REASON_NOW_UNMANAGED:
        case NM_DEVICE_STATE_REASON_REMOVED:
            return NdisNmError::kDeviceRemoved;
        case NM_DEVICE_STATE_REASON_IP_CONFIG_UNAVAILABLE:
        case NM_DEVICE_STATE_REASON_IP_CONFIG_EXPIRED:
        case NM_DEVICE_STATE_REASON_DHCP_START_FAILED:
        case NM_DEVICE_STATE_REASON_DHCP_ERROR:
        case NM_DEVICE_STATE_REASON_DHCP_FAILED:
        case NM_DEVICE_STATE_REASON_AUTOIP_START_FAILED:
        case NM_DEVICE_STATE_REASON_AUTOIP_ERROR:
        case NM_DEVICE_STATE_REASON_AUTOIP_FAILED:
        case NM_DEVICE_STATE_REASON_IP_ADDRESS_DUPLICATE:
        case NM_DEVICE_STATE_REASON_IP_METHOD_UNSUPPORTED:
            return NdisNmError::kIpConfig;
        case NM_DEVICE_STATE_REASON_NO_SECRETS:
        case NM_DEVICE_STATE_REASON_GSM_PIN_CHECK_FAILED:
        case NM_DEVICE_STATE_REASON_GSM_SIM_PIN_REQUIRED:
        case NM_DEVICE_STATE_REASON_GSM_SIM_PUK_REQUIRED:
        case NM_DEVICE_STATE_REASON_SIM_PIN_INCORRECT:
            return NdisNmError::kAuthentication;
        case NM_DEVICE_STATE_REASON_MODEM_DIAL_TIMEOUT:
        case NM_DEVICE_STATE_REASON_SUPPLICANT_TIMEOUT:
            return NdisNmError::kSetupTimedOut;
        case NM_DEVICE_STATE_REASON_CONNECTION_REMOVED:
            return NdisNmError::kProfileRemoved;
        default:
            return 0;
    }
}

bool IsDeviceDown(guint state) {
    return state == NM_DEVICE_STATE_FAILED || state == NM_DEVICE_STATE_UNMANAGED ||
           state == NM_DEVICE_STATE_UNAVAILABLE || state == NM_DEVICE_STATE_DISCONNECTED;
}

// Devices NetworkManager lists but does not manage are no data devices.
bool IsListed(NMDevice* device) {
    return nm_device_get_device_type(device) != NM_DEVICE_TYPE_LOOPBACK && nm_device_get_managed(device) &&
           nm_device_get_state(device) != NM_DEVICE_STATE_UNMANAGED;
}

bool HasRemoteName(const GError* error, const char* name) {
    gchar* remote = g_dbus_error_get_remote_error(error);
    const bool matches = g_strcmp0(remote, name) == 0;
    g_free(remote);
    return matches;
}

// The code for a failed D-Bus request to NetworkManager. `profileKnown`:
// the profile is still one NetworkManager has, so that its "unknown
// connection" means the connection is not available on the device.
int32_t CodeForRequestError(const GError* error, bool profileKnown) {
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return NdisNmError::kTimedOut;
    }
    if (g_error_matches(error, NM_MANAGER_ERROR, NM_MANAGER_ERROR_UNKNOWN_DEVICE) ||
        g_error_matches(error, NM_MANAGER_ERROR, NM_MANAGER_ERROR_CONNECTION_NOT_AVAILABLE)) {
        return NdisNmError::kNoDevice;
    }
    if (g_error_matches(error, NM_MANAGER_ERROR, NM_MANAGER_ERROR_UNKNOWN_CONNECTION)) {
        return profileKnown ? NdisNmError::kNoDevice : NdisNmError::kUnknownProfile;
    }
    // NetworkManager missing, or gone with the request unanswered.
    for (const auto& [code, name] :
         {std::pair{G_DBUS_ERROR_SERVICE_UNKNOWN, "org.freedesktop.DBus.Error.ServiceUnknown"},
          std::pair{G_DBUS_ERROR_NAME_HAS_NO_OWNER, "org.freedesktop.DBus.Error.NameHasNoOwner"},
          std::pair{G_DBUS_ERROR_NO_REPLY, "org.freedesktop.DBus.Error.NoReply"}}) {
        if (g_error_matches(error, G_DBUS_ERROR, code) || HasRemoteName(error, name)) {
            return NdisNmError::kNotRunning;
        }
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) {
        return NdisNmError::kNotRunning;
    }
    return NdisNmError::kRefused;
}

// The device list as one value: snapshots of it are shared, never changed.
struct DeviceList {
    std::vector<std::string> names;
    std::vector<std::string> paths;  // D-Bus object paths, in the same order

    bool operator==(const DeviceList&) const = default;
};

const auto kNoDevices = std::make_shared<const DeviceList>();

// A thread's walk through the device list of one session.
struct Walk {
    uint64_t session = 0;
    uint64_t version = 0;
    std::shared_ptr<const DeviceList> list;
};
thread_local Walk t_walk;

std::atomic<uint64_t> g_sessions{0};

}  // namespace

class Session::Impl {
public:
    explicit Impl(ReportSink sink) : sink_(std::move(sink)), id_(++g_sessions) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        cancellable_ = g_cancellable_new();
        thread_ = std::thread([this] { Run(); });
    }

    ~Impl() {
        Post([this] {
            shuttingDown_ = true;
            g_cancellable_cancel(cancellable_);
            ForgetAttempt();
            DropClient();
            g_main_loop_quit(loop_);
        });
        thread_.join();
        g_object_unref(cancellable_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Runs `body` on the GLib thread with the client (null when NetworkManager
    // cannot be reached) and waits for the code it gives `finish`.
    int32_t Call(std::function<void(NMClient*, const Finish&)> body) {
        auto finish = std::make_shared<Completion>();
        Post([this, body = std::move(body), finish] {
            WithClient([body, finish](NMClient* client) { body(client, finish); });
        });
        return finish->Wait(kCallTimeout);
    }

    const char* DeviceName(int32_t index) {
        if (index < 0) {
            return "";
        }
        Walk& walk = t_walk;
        const bool fresh = walk.session != id_;
        if (index == 0 || fresh) {
            EnsureClient();
            if (fresh || walk.version != listVersion_.load(std::memory_order_acquire)) {
                std::lock_guard lock(mutex_);
                walk.session = id_;
                walk.version = listVersion_.load(std::memory_order_relaxed);
                walk.list = list_;
            }
        }
        const auto position = static_cast<size_t>(index);
        return position < walk.list->names.size() ? walk.list->names[position].c_str() : "";
    }

    int32_t SelectDevice(const std::string& name) {
        EnsureClient();
        std::lock_guard lock(mutex_);
        const auto& names = list_->names;
        const auto found = std::find(names.begin(), names.end(), name);
        if (found == names.end()) {
            selectedPath_.clear();
            return NdisNmError::kNoDevice;
        }
        selectedPath_ = list_->paths[static_cast<size_t>(found - names.begin())];
        return 0;
    }

    int32_t Connect(const std::string& profile, uintptr_t context) {
        std::string selected;
        {
            std::lock_guard lock(mutex_);
            selected = selectedPath_;
        }
        return Call([this, profile, context, selected](NMClient* client, const Finish& finish) {
            StartActivation(client, profile, context, selected, finish);
        });
    }

    int32_t Disconnect() {
        return Call([this](NMClient* client, const Finish& finish) {
            const bool dropped = DropPending();
            if (client == nullptr || !attempt_) {
                finish->Set(dropped ? 0 : NdisNmError::kNothingToDo);
                return;
            }
            SetConnected(false);
            Deactivate(finish);
        });
    }

    int32_t Cancel() {
        return Call([this](NMClient* client, const Finish& finish) {
            if (DropPending()) {
                finish->Set(0);
                return;
            }
            if (client == nullptr || !attempt_ || attempt_->connected) {
                finish->Set(NdisNmError::kNothingToDo);
                return;
            }
            Deactivate(finish);
        });
    }

    int32_t ConnState() const { return connected_.load() ? 1 : 0; }

private:
    struct Attempt {
        NMActiveConnection* active = nullptr;  // one reference held
        NMDevice* device = nullptr;            // one reference held, or none
        gulong stateHandler = 0;
        uintptr_t context = 0;
        guint deviceReason = 0;  // the device's reason for going down meanwhile
        bool connected = false;
        bool deliberate = false;  // ended by the library's own request: not reported
    };

    // An activation request NetworkManager has not answered yet.
    struct Pending {
        bool dropped = false;  // cancelled meanwhile: end its connection on arrival
    };

    // A D-Bus request in flight, with what its answer needs.
    struct Request {
        Impl* self;
        Finish finish;
        uintptr_t context;
        std::shared_ptr<Pending> pending = nullptr;
        std::string uuid = {};  // the profile's, for an activation
    };

    // Makes the client if there is none, so that a first call is answered
    // from NetworkManager's list; a hand-off only until the client is there.
    void EnsureClient() {
        if (!clientUp_.load(std::memory_order_acquire)) {
            Call([](NMClient*, const Finish& finish) { finish->Set(0); });
        }
    }

    // Marks the unanswered activation request as dropped; false if none.
    bool DropPending() {
        if (!pending_) {
            return false;
        }
        pending_->dropped = true;
        pending_.reset();
        return true;
    }

    void Post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        g_main_context_invoke(context_, &Impl::DrainTasks, this);
    }

    static gboolean DrainTasks(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(self->mutex_);
            tasks.swap(self->tasks_);
        }
        for (auto& task : tasks) {
            task();
        }
        return G_SOURCE_REMOVE;
    }

    void Run() {
        pthread_setname_np(pthread_self(), "ndisnm-glib");
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        // Let cancelled requests and libnm's own clean-up finish on this
        // context before it goes; bounded, in case one never does.
        const gint64 deadline = g_get_monotonic_time() + 5 * G_TIME_SPAN_SECOND;
        GSource* tick = g_timeout_source_new(20);
        g_source_set_callback(
            tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
        g_source_attach(tick, context_);
        while ((pendingRequests_ > 0 || busyWatchers_ > 0) && g_get_monotonic_time() < deadline) {
            g_main_context_iteration(context_, TRUE);
        }
        g_source_destroy(tick);
        g_source_unref(tick);
        // Tasks posted after the quit (none are waited for) are dropped.
        {
            std::lock_guard lock(mutex_);
            tasks_.clear();
        }
        g_main_context_pop_thread_default(context_);
    }

    // --- The client: made when first needed, dropped when the bus goes ---

    void WithClient(std::function<void(NMClient*)> then) {
        if (client_ != nullptr || shuttingDown_) {
            then(client_);
            return;
        }
        clientWaiters_.push_back(std::move(then));
        if (connecting_) {
            return;
        }
        connecting_ = true;
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
        if (address == nullptr) {
            g_clear_error(&error);
            ClientReady(nullptr);
            return;
        }
        ++pendingRequests_;
        g_dbus_connection_new_for_address(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable_, &Impl::OnBusReady, this);
        g_free(address);
    }

    static void OnBusReady(GObject*, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        --self->pendingRequests_;
        GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, nullptr);
        if (bus == nullptr || self->shuttingDown_) {
            if (bus != nullptr) {
                g_dbus_connection_close_sync(bus, nullptr, nullptr);
                g_object_unref(bus);
            }
            self->ClientReady(nullptr);
            return;
        }
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_signal_connect(bus, "closed", G_CALLBACK(&Impl::OnBusClosed), self);
        self->bus_ = bus;
        ++self->pendingRequests_;
        g_async_initable_new_async(NM_TYPE_CLIENT, G_PRIORITY_DEFAULT, self->cancellable_, &Impl::OnClientReady, self,
                                   NM_CLIENT_DBUS_CONNECTION, bus, nullptr);
    }

    static void OnClientReady(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        --self->pendingRequests_;
        GObject* object = g_async_initable_new_finish(G_ASYNC_INITABLE(source), result, nullptr);
        if (object == nullptr || self->shuttingDown_) {
            if (object != nullptr) {
                g_object_unref(object);
            }
            self->DropBus();
            self->ClientReady(nullptr);
            return;
        }
        NMClient* client = NM_CLIENT(object);
        self->client_ = client;
        self->clientUp_.store(true, std::memory_order_release);
        g_signal_connect_swapped(client, "device-added", G_CALLBACK(&Impl::OnDevicesChanged), self);
        g_signal_connect_swapped(client, "device-removed", G_CALLBACK(&Impl::OnDevicesChanged), self);
        g_signal_connect_swapped(client, "notify::" NM_CLIENT_NM_RUNNING, G_CALLBACK(&Impl::OnRunningChanged), self);
        g_signal_connect(client, "active-connection-removed", G_CALLBACK(&Impl::OnActiveRemoved), self);
        self->RefreshDevices();
        self->ClientReady(client);
    }

    void ClientReady(NMClient* client) {
        connecting_ = false;
        auto waiters = std::move(clientWaiters_);
        clientWaiters_.clear();
        for (auto& waiter : waiters) {
            waiter(client);
        }
    }

    static void OnBusClosed(GDBusConnection*, gboolean, GError*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->LoseConnection();
        self->DropClient();
        self->RefreshDevices();
    }

    static void OnRunningChanged(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->client_ != nullptr && !nm_client_get_nm_running(self->client_)) {
            self->LoseConnection();
        }
        self->RefreshDevices();
    }

    static void OnDevicesChanged(gpointer data) { static_cast<Impl*>(data)->RefreshDevices(); }

    void DropClient() {
        if (client_ != nullptr) {
            clientUp_.store(false, std::memory_order_release);
            pending_.reset();
            Watch({});
            g_signal_handlers_disconnect_by_data(client_, this);
            // libnm finishes its clean-up on this context: keep the context
            // running until its busy watcher has gone.
            GObject* watcher = nm_client_get_context_busy_watcher(client_);
            ++busyWatchers_;
            g_object_weak_ref(
                watcher, [](gpointer data, GObject*) { --static_cast<Impl*>(data)->busyWatchers_; }, this);
            g_object_unref(client_);
            client_ = nullptr;
        }
        DropBus();
    }

    void DropBus() {
        if (bus_ != nullptr) {
            g_signal_handlers_disconnect_by_data(bus_, this);
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
            bus_ = nullptr;
        }
    }

    // NetworkManager or the bus went away: the attempt cannot be followed.
    void LoseConnection() {
        if (attempt_) {
            EndAttempt(NM_ACTIVE_CONNECTION_STATE_REASON_SERVICE_STOPPED);
        }
    }

    // Reads the device list from libnm and publishes it when it changed.
    void RefreshDevices() {
        struct Ranked {
            int rank;
            std::string iface;
            std::string name;
            std::string path;
        };
        std::vector<Ranked> ranked;
        std::vector<NMDevice*> all;
        if (client_ != nullptr && nm_client_get_nm_running(client_)) {
            const GPtrArray* devices = nm_client_get_devices(client_);
            for (guint i = 0; devices != nullptr && i < devices->len; ++i) {
                auto* device = static_cast<NMDevice*>(g_ptr_array_index(devices, i));
                all.push_back(device);
                if (!IsListed(device)) {
                    continue;
                }
                const char* iface = nm_device_get_iface(device);
                const char* path = nm_object_get_path(NM_OBJECT(device));
                ranked.push_back(Ranked{DeviceRank(nm_device_get_device_type(device)), iface != nullptr ? iface : "",
                                        DisplayName(device), path != nullptr ? path : ""});
            }
        }
        Watch(all);
        std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
            return a.rank != b.rank ? a.rank < b.rank : a.iface < b.iface;
        });
        auto list = std::make_shared<DeviceList>();
        for (Ranked& r : ranked) {
            list->names.push_back(std::move(r.name));
            list->paths.push_back(std::move(r.path));
        }
        std::lock_guard lock(mutex_);
        if (*list != *list_) {
            list_ = std::move(list);
            listVersion_.fetch_add(1, std::memory_order_release);
        }
    }

    // Follows the state of exactly `devices` (their being managed decides
    // whether they are listed; the attempt's device tells why it went down).
    void Watch(const std::vector<NMDevice*>& devices) {
        for (auto it = watched_.begin(); it != watched_.end();) {
            if (std::find(devices.begin(), devices.end(), *it) == devices.end()) {
                g_signal_handlers_disconnect_by_data(*it, this);
                g_object_unref(*it);
                it = watched_.erase(it);
            } else {
                ++it;
            }
        }
        for (NMDevice* device : devices) {
            if (std::find(watched_.begin(), watched_.end(), device) == watched_.end()) {
                watched_.push_back(NM_DEVICE(g_object_ref(device)));
                g_signal_connect(device, "state-changed", G_CALLBACK(&Impl::OnDeviceStateChanged), this);
                g_signal_connect_swapped(device, "notify::" NM_DEVICE_MANAGED, G_CALLBACK(&Impl::OnDevicesChanged),
                                         this);
            }
        }
    }

    static void OnDeviceStateChanged(NMDevice* device, guint state, guint old, guint reason, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->attempt_ && self->attempt_->device == device && IsDeviceDown(state) &&
            CodeForDeviceReason(self->attempt_->deviceReason) == 0) {
            self->attempt_->deviceReason = reason;
        }
        if (state == NM_DEVICE_STATE_UNMANAGED || old == NM_DEVICE_STATE_UNMANAGED) {
            self->RefreshDevices();
        }
    }

    // --- Attempts ---

    void StartActivation(NMClient* client, const std::string& profile, uintptr_t context, const std::string& selected,
                         const Finish& finish) {
        if (client == nullptr || !nm_client_get_nm_running(client)) {
            finish->Set(NdisNmError::kNotRunning);
            return;
        }
        NMRemoteConnection* connection = nullptr;
        if (!profile.empty()) {
            connection = nm_client_get_connection_by_uuid(client, profile.c_str());
            if (connection == nullptr) {
                connection = nm_client_get_connection_by_id(client, profile.c_str());
            }
        }
        if (connection == nullptr) {
            finish->Set(NdisNmError::kUnknownProfile);
            return;
        }
        const GPtrArray* devices = nm_client_get_devices(client);
        if (devices == nullptr || devices->len == 0) {
            finish->Set(NdisNmError::kNoDevice);
            return;
        }
        // The selected device only while NetworkManager still lists and
        // manages it (its object may outlive its place in the list for a
        // moment; a device on its way out becomes unmanaged first).
        NMDevice* device = nullptr;
        if (!selected.empty()) {
            for (guint i = 0; i < devices->len && device == nullptr; ++i) {
                auto* candidate = static_cast<NMDevice*>(g_ptr_array_index(devices, i));
                if (g_strcmp0(nm_object_get_path(NM_OBJECT(candidate)), selected.c_str()) == 0) {
                    device = candidate;
                }
            }
            if (device == nullptr || !IsListed(device)) {
                finish->Set(NdisNmError::kNoDevice);
                return;
            }
        }
        // The attempt followed so far stays followed until NetworkManager
        // has taken this one. A request still unanswered is superseded.
        DropPending();
        pending_ = std::make_shared<Pending>();
        const char* uuid = nm_connection_get_uuid(NM_CONNECTION(connection));
        ++pendingRequests_;
        nm_client_activate_connection_async(client, NM_CONNECTION(connection), device, nullptr, cancellable_,
                                            &Impl::OnActivated,
                                            new Request{this, finish, context, pending_, uuid != nullptr ? uuid : ""});
    }

    static void OnActivated(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Request> request(static_cast<Request*>(data));
        Impl* self = request->self;
        --self->pendingRequests_;
        GError* error = nullptr;
        if (self->pending_ == request->pending) {
            self->pending_.reset();
        }
        NMActiveConnection* active = nm_client_activate_connection_finish(NM_CLIENT(source), result, &error);
        if (active == nullptr) {
            const bool known = self->client_ != nullptr && !request->uuid.empty() &&
                               nm_client_get_connection_by_uuid(self->client_, request->uuid.c_str()) != nullptr;
            request->finish->Set(CodeForRequestError(error, known));
            g_clear_error(&error);
            return;
        }
        // Still waited for, not cancelled meanwhile: the new attempt. A
        // cancelled one was started as far as its caller knows (0).
        const bool dropped = request->pending->dropped;
        if (self->shuttingDown_ || !request->finish->Set(0) || dropped) {
            // Nobody waits for this attempt any more: end it in NetworkManager.
            if (!self->shuttingDown_ && self->client_ != nullptr) {
                nm_client_deactivate_connection_async(self->client_, active, nullptr, nullptr, nullptr);
            }
            g_object_unref(active);
            return;
        }
        self->ForgetAttempt();
        self->SetConnected(false);
        self->Follow(active, request->context);
    }

    // Follows `active` (its reference passes to the attempt).
    void Follow(NMActiveConnection* active, uintptr_t context) {
        attempt_.emplace();
        attempt_->active = active;
        attempt_->context = context;
        const GPtrArray* devices = nm_active_connection_get_devices(active);
        if (devices != nullptr && devices->len > 0) {
            attempt_->device = NM_DEVICE(g_object_ref(g_ptr_array_index(devices, 0)));
        }
        attempt_->stateHandler = g_signal_connect(active, "state-changed", G_CALLBACK(&Impl::OnStateChanged), this);
        const NMActiveConnectionState state = nm_active_connection_get_state(active);
        if (state == NM_ACTIVE_CONNECTION_STATE_ACTIVATED) {
            Activated();
        } else if (state == NM_ACTIVE_CONNECTION_STATE_DEACTIVATED) {
            EndAttempt(nm_active_connection_get_state_reason(active));
        }
    }

    static void OnStateChanged(NMActiveConnection* active, guint state, guint reason, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->attempt_ || self->attempt_->active != active) {
            return;
        }
        if (state == NM_ACTIVE_CONNECTION_STATE_ACTIVATED) {
            self->Activated();
        } else if (state == NM_ACTIVE_CONNECTION_STATE_DEACTIVATED) {
            self->EndAttempt(reason);
        }
    }

    static void OnActiveRemoved(NMClient*, NMActiveConnection* active, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->attempt_ && self->attempt_->active == active) {
            self->EndAttempt(nm_active_connection_get_state_reason(active));
        }
    }

    void Activated() {
        if (attempt_->connected || attempt_->deliberate) {
            return;
        }
        attempt_->connected = true;
        SetConnected(true);
        Emit(Report{Report::Kind::Progress, 1, 0, attempt_->context});
    }

    // The attempt's connection is gone: a drop once it was up, a failure
    // while it was being made, nothing when the library ended it itself.
    void EndAttempt(guint reason) {
        const Attempt attempt = *attempt_;
        const int32_t code = attempt.connected ? 0 : CodeForEnd(reason, attempt);
        ForgetAttempt();
        SetConnected(false);
        if (attempt.deliberate) {
            return;
        }
        if (attempt.connected) {
            Emit(Report{Report::Kind::Down, 0, 0, 0});
        } else {
            Emit(Report{Report::Kind::Progress, 0, code, attempt.context});
        }
    }

    // "The device disconnected" says little: the device's own reason tells
    // why (its IP configuration never came, it went away).
    int32_t CodeForEnd(guint reason, const Attempt& attempt) const {
        if (reason != NM_ACTIVE_CONNECTION_STATE_REASON_DEVICE_DISCONNECTED &&
            reason != NM_ACTIVE_CONNECTION_STATE_REASON_UNKNOWN) {
            return CodeForReason(reason);
        }
        if (attempt.device != nullptr) {
            if (const int32_t code = CodeForDeviceReason(attempt.deviceReason); code != 0) {
                return code;
            }
            if (const int32_t code = CodeForDeviceReason(nm_device_get_state_reason(attempt.device)); code != 0) {
                return code;
            }
            if (!IsStillListed(attempt.device)) {
                return NdisNmError::kDeviceRemoved;
            }
        }
        return CodeForReason(reason);
    }

    bool IsStillListed(NMDevice* device) const {
        const GPtrArray* devices = client_ != nullptr ? nm_client_get_devices(client_) : nullptr;
        for (guint i = 0; devices != nullptr && i < devices->len; ++i) {
            if (g_ptr_array_index(devices, i) == device) {
                return true;
            }
        }
        return false;
    }

    void ForgetAttempt() {
        if (!attempt_) {
            return;
        }
        g_signal_handler_disconnect(attempt_->active, attempt_->stateHandler);
        g_object_unref(attempt_->active);
        if (attempt_->device != nullptr) {
            g_object_unref(attempt_->device);
        }
        attempt_.reset();
    }

    void Deactivate(const Finish& finish) {
        attempt_->deliberate = true;
        ++pendingRequests_;
        nm_client_deactivate_connection_async(client_, attempt_->active, cancellable_, &Impl::OnDeactivated,
                                              new Request{this, finish, 0});
    }

    static void OnDeactivated(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Request> request(static_cast<Request*>(data));
        --request->self->pendingRequests_;
        GError* error = nullptr;
        if (nm_client_deactivate_connection_finish(NM_CLIENT(source), result, &error)) {
            request->finish->Set(0);
            return;
        }
        // A connection that ended meanwhile has been ended all the same.
        const bool gone = g_error_matches(error, NM_MANAGER_ERROR, NM_MANAGER_ERROR_CONNECTION_NOT_ACTIVE);
        request->finish->Set(gone ? 0 : CodeForRequestError(error, false));
        g_clear_error(&error);
    }

    void SetConnected(bool connected) { connected_.store(connected); }

    void Emit(const Report& report) {
        if (!shuttingDown_) {
            sink_(report);
        }
    }

    const ReportSink sink_;
    const uint64_t id_;  // this session's, for the threads' walks
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GCancellable* cancellable_ = nullptr;
    std::thread thread_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> clientUp_{false};     // a client is there (set on the GLib thread)
    std::atomic<uint64_t> listVersion_{0};  // raised with each new list_, under mutex_

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;              // guarded by mutex_
    std::shared_ptr<const DeviceList> list_ = kNoDevices;  // guarded by mutex_
    std::string selectedPath_;                             // guarded by mutex_

    // GLib thread only.
    GDBusConnection* bus_ = nullptr;
    NMClient* client_ = nullptr;
    bool connecting_ = false;
    bool shuttingDown_ = false;
    int pendingRequests_ = 0;
    int busyWatchers_ = 0;
    std::vector<std::function<void(NMClient*)>> clientWaiters_;
    std::optional<Attempt> attempt_;
    std::shared_ptr<Pending> pending_;  // the activation request not answered yet
    std::vector<NMDevice*> watched_;    // one reference each
};

Session::Session(ReportSink sink) : impl_(std::make_unique<Impl>(std::move(sink))) {}
Session::~Session() = default;

const char* Session::DeviceName(int32_t index) {
    return impl_->DeviceName(index);
}
int32_t Session::SelectDevice(const std::string& name) {
    return impl_->SelectDevice(name);
}
int32_t Session::Connect(const std::string& profile, uintptr_t context) {
    return impl_->Connect(profile, context);
}
int32_t Session::Disconnect() {
    return impl_->Disconnect();
}
int32_t Session::Cancel() {
    return impl_->Cancel();
}
int32_t Session::ConnState() const {
    return impl_->ConnState();
}

}  // namespace ndisnm
