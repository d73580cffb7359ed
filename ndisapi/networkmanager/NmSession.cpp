// The session's GLib thread, its bus connection and its libnm client.
//
// The system bus connection is made by the library itself, not taken from
// GLib's shared one: a shared bus connection ends the process when the bus
// goes away, and the bus address is read anew for each connection, so that
// NetworkManager is picked up again after the bus or NetworkManager return.
#include <pthread.h>

#include "NmSessionImpl.h"

namespace ndisnm {
namespace {

// How long the end of the session waits for NetworkManager to take the end
// of an attempt still being made.
constexpr guint kShutdownDeactivateMs = 2000;

// The connection to delete rather than only deactivate when the library
// ends `attempt`: one built for it that has been up. NetworkManager keeps
// the activation time of a connection that was up and is deactivated (its
// UUID in /var/lib/NetworkManager/timestamps), also once the volatile
// connection itself has gone. (For a modem the line was seen written after
// a deletion too: see docs/networkmanager.md.)
NMRemoteConnection* BuiltAndUp(const Attempt& attempt) {
    if (!attempt.Built() || !attempt.Connected() || attempt.Active() == nullptr) {
        return nullptr;
    }
    return nm_active_connection_get_connection(attempt.Active());
}
}  // namespace

Session::Impl::Impl(ReportSink sink) : sink_(std::move(sink)), userName_(ProcessUserName()) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    cancellable_ = g_cancellable_new();
    devices_ =
        std::make_unique<DeviceList>(context_, cancellable_, pendingRequests_,
                                     DeviceList::Hooks{[this](std::function<void()> task) { Post(std::move(task)); },
                                                       [this] { ClientReadyOnceNamed(); }});
    thread_ = std::thread([this] { Run(); });
}

Session::Impl::~Impl() {
    Post([this] { Shutdown(); });
    thread_.join();
    g_object_unref(cancellable_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

// Runs `body` on the GLib thread with the client (null when NetworkManager
// cannot be reached) and waits for the code it gives `finish`.
int32_t Session::Impl::Call(std::function<void(NMClient*, const Finish&)> body) {
    auto finish = std::make_shared<Completion>();
    Post([this, body = std::move(body), finish] {
        WithClient([body, finish](NMClient* client) { body(client, finish); });
    });
    return finish->Wait(kCallTimeout);
}

// Makes the client if there is none, so that a first call is answered
// from NetworkManager's list; a hand-off only until the client is there.
void Session::Impl::EnsureClient() {
    if (!clientUp_.load(std::memory_order_acquire)) {
        Call([](NMClient*, const Finish& finish) { finish->Set(0); });
    }
}

void Session::Impl::Post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    g_main_context_invoke(context_, &Impl::DrainTasks, this);
}

gboolean Session::Impl::DrainTasks(gpointer data) {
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

void Session::Impl::Run() {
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

// The session ends. An attempt still being made is ended in NetworkManager
// first (nobody waits for its outcome any more), and so are a connection
// built for an attempt and the connection of an activation request still
// unanswered once the answer comes; all bounded by kShutdownDeactivateMs.
// An existing connection that is up stays up.
void Session::Impl::Shutdown() {
    shuttingDown_ = true;
    // A connection still waiting for its APN is never sent.
    if (looking_) {
        DropRequested();
    }
    StopAnswering();
    // An attempt still being made, and a connection built for an attempt
    // even once it is up: neither outlives the session.
    const bool ending =
        followed_ && followed_->Live() && (!followed_->Connected() || followed_->Built()) && client_ != nullptr;
    if (!ending && !requested_) {
        FinishShutdown();
        return;
    }
    if (ending) {
        followed_->EndDeliberately();
        EndInNetworkManager(followed_->Active(), BuiltAndUp(*followed_));
    }
    GSource* limit = g_timeout_source_new(kShutdownDeactivateMs);
    g_source_set_callback(
        limit,
        [](gpointer data) -> gboolean {
            static_cast<Impl*>(data)->FinishShutdown();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(limit, context_);
    g_source_unref(limit);  // the context holds it; it does nothing once the session has ended
}

// Ends `active` in NetworkManager while the session ends, by deleting
// `toDelete` where given (BuiltAndUp); the session finishes once
// NetworkManager has answered and no request is unanswered.
void Session::Impl::EndInNetworkManager(NMActiveConnection* active, NMRemoteConnection* toDelete) {
    ++pendingRequests_;
    ++shutdownDeactivations_;
    static constexpr auto answered = [](Impl* self) {
        --self->pendingRequests_;
        --self->shutdownDeactivations_;
        if (self->shutdownDeactivations_ == 0 && !self->requested_) {
            self->FinishShutdown();
        }
    };
    // Cancelled with the session's other requests once the limit has passed.
    if (toDelete != nullptr) {
        nm_remote_connection_delete_async(
            toDelete, cancellable_,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                nm_remote_connection_delete_finish(NM_REMOTE_CONNECTION(source), result, nullptr);
                answered(static_cast<Impl*>(data));
            },
            this);
        return;
    }
    nm_client_deactivate_connection_async(
        client_, active, cancellable_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            nm_client_deactivate_connection_finish(NM_CLIENT(source), result, nullptr);
            answered(static_cast<Impl*>(data));
        },
        this);
}

void Session::Impl::FinishShutdown() {
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    g_cancellable_cancel(cancellable_);
    ForgetFollowed();
    DropClient();
    g_main_loop_quit(loop_);
}

// --- The client: made when first needed, dropped when the bus goes ---

void Session::Impl::WithClient(std::function<void(NMClient*)> then) {
    if ((client_ != nullptr && !connecting_) || shuttingDown_) {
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
    g_dbus_connection_new_for_address(address,
                                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, cancellable_, &Impl::OnBusReady, this);
    g_free(address);
}

void Session::Impl::OnBusReady(GObject*, GAsyncResult* result, gpointer data) {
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

void Session::Impl::OnClientReady(GObject* source, GAsyncResult* result, gpointer data) {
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
    self->agent_ = std::make_unique<SecretAgent>(
        self->bus_, [self](const SecretRequest& request) { return self->AnswerSecrets(request); },
        [self] {
            const char* owner = self->client_ != nullptr ? nm_client_get_dbus_name_owner(self->client_) : nullptr;
            return std::string(owner != nullptr ? owner : "");
        },
        self->cancellable_, self->pendingRequests_);
    g_signal_connect_swapped(client, "notify::" NM_CLIENT_NM_RUNNING, G_CALLBACK(&Impl::OnRunningChanged), self);
    g_signal_connect(client, "active-connection-removed", G_CALLBACK(&Impl::OnActiveRemoved), self);
    // The first list is given out only with the modems' names in it.
    self->clientToAnnounce_ = client;
    self->devices_->Attach(client, self->bus_);
    self->devices_->Refresh();
    self->ClientReadyOnceNamed();
}

// Tells the client's waiters once no modem's name is still being read.
void Session::Impl::ClientReadyOnceNamed() {
    if (clientToAnnounce_ == nullptr || devices_->Naming()) {
        return;
    }
    NMClient* client = clientToAnnounce_;
    clientToAnnounce_ = nullptr;
    clientUp_.store(true, std::memory_order_release);
    ClientReady(client);
}

void Session::Impl::ClientReady(NMClient* client) {
    connecting_ = false;
    auto waiters = std::move(clientWaiters_);
    clientWaiters_.clear();
    for (auto& waiter : waiters) {
        waiter(client);
    }
}

void Session::Impl::OnBusClosed(GDBusConnection*, gboolean, GError*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->LoseConnection();
    self->DropClient();
    self->devices_->Refresh();
}

void Session::Impl::OnRunningChanged(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->client_ != nullptr && !nm_client_get_nm_running(self->client_)) {
        self->LoseConnection();
    }
    if (self->agent_) {
        // A NetworkManager that comes back knows no agent of before.
        self->agent_->Forget();
        self->agent_->Register();
    }
    self->devices_->Refresh();
}

// libnm finishes its clean-up of an object on this context: keep the
// context running until the object's busy watcher has gone.
void Session::Impl::KeepContextFor(GObject* busyWatcher) {
    ++busyWatchers_;
    g_object_weak_ref(
        busyWatcher, [](gpointer data, GObject*) { --static_cast<Impl*>(data)->busyWatchers_; }, this);
}

void Session::Impl::DropAgent() {
    agent_.reset();
}

void Session::Impl::DropClient() {
    const bool unannounced = clientToAnnounce_ != nullptr;
    clientToAnnounce_ = nullptr;
    devices_->Detach();
    if (client_ != nullptr) {
        clientUp_.store(false, std::memory_order_release);
        StopAnswering();
        requested_.reset();
        if (looking_) {
            looking_->read->Abandon();
            looking_->finish->Set(NdisNmError::kNotRunning);
            looking_.reset();
        }
        DropAgent();
        g_signal_handlers_disconnect_by_data(client_, this);
        KeepContextFor(nm_client_get_context_busy_watcher(client_));
        g_object_unref(client_);
        client_ = nullptr;
    }
    DropBus();
    if (unannounced) {
        ClientReady(nullptr);
    }
}

void Session::Impl::DropBus() {
    if (bus_ != nullptr) {
        g_signal_handlers_disconnect_by_data(bus_, this);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
        bus_ = nullptr;
    }
}

// NetworkManager or the bus went away: the attempt cannot be followed.
void Session::Impl::LoseConnection() {
    if (followed_) {
        followed_->Lost();
    }
}

// --- The device list, for callers; the list is the DeviceList's ---

const char* Session::Impl::DeviceName(int32_t index) {
    if (index >= 0 && devices_->StartsWalk(index)) {
        EnsureClient();
    }
    return devices_->Name(index);
}

int32_t Session::Impl::SelectDevice(const std::string& name) {
    EnsureClient();
    return devices_->Select(name) ? 0 : NdisNmError::kNoDevice;
}

// --- The attempts: made, handed NetworkManager's answers, ended ---

int32_t Session::Impl::Connect(const Profile& profile, uintptr_t context) {
    if (!profile.Valid()) {
        return NdisNmError::kBadProfile;
    }
    // The bound counts from the call, read on the caller's thread.
    const auto deadline = std::chrono::steady_clock::now() + AttemptLimit();
    const std::string selected = devices_->Selected();
    // The environment is read on the caller's thread, as for the bound.
    std::string database = ProviderDatabasePath();
    return Call([this, profile, context, selected, deadline, database = std::move(database)](NMClient* client,
                                                                                             const Finish& finish) {
        providerDatabase_ = database;
        StartActivation(client, profile, context, selected, deadline, finish);
    });
}

void Session::Impl::Ending() {
    Post([this] {
        if (looking_) {
            DropRequested();
        }
    });
}

int32_t Session::Impl::Disconnect() {
    return Call([this](NMClient* client, const Finish& finish) {
        const bool dropped = DropRequested();
        StopAnswering();
        if (client == nullptr || !followed_ || !followed_->Live()) {
            finish->Set(dropped ? 0 : NdisNmError::kNothingToDo);
            return;
        }
        SetConnected(false);
        Deactivate(finish);
    });
}

int32_t Session::Impl::Cancel() {
    return Call([this](NMClient* client, const Finish& finish) {
        if (DropRequested()) {
            StopAnswering();
            finish->Set(0);
            return;
        }
        if (client == nullptr || !followed_ || !followed_->Live() || followed_->Connected()) {
            finish->Set(NdisNmError::kNothingToDo);
            return;
        }
        StopAnswering();
        Deactivate(finish);
    });
}

// Drops the unanswered activation request, or the connection still waiting
// for its APN (never sent; its NdisConnect returns 0); false if none.
bool Session::Impl::DropRequested() {
    if (looking_) {
        looking_->read->Abandon();
        looking_->finish->Set(0);
        looking_.reset();
        return true;
    }
    if (!requested_) {
        return false;
    }
    requested_->Drop();
    requested_.reset();
    return true;
}

// The agent answers for no attempt of before.
void Session::Impl::StopAnswering() {
    for (const auto& attempt : {requested_, followed_}) {
        if (attempt) {
            attempt->StopAnswering();
        }
    }
}

void Session::Impl::ForgetFollowed() {
    if (followed_) {
        followed_->Forget();
        followed_.reset();
    }
}

// The connection whose UUID or else id is `name`; a connection built for
// the followed attempt is not one to reuse.
NMRemoteConnection* Session::Impl::ExistingConnection(NMClient* client, const std::string& name) const {
    if (name.empty()) {
        return nullptr;
    }
    NMRemoteConnection* connection = nm_client_get_connection_by_uuid(client, name.c_str());
    if (connection == nullptr) {
        connection = nm_client_get_connection_by_id(client, name.c_str());
    }
    if (connection != nullptr && followed_ && followed_->Built() &&
        g_strcmp0(nm_connection_get_uuid(NM_CONNECTION(connection)), followed_->Uuid().c_str()) == 0) {
        return nullptr;
    }
    return connection;
}

// The device is activated or activating through a connection the library
// did not start (the user's own, another program's).
bool Session::Impl::CarriesAnother(NMDevice* device) const {
    NMActiveConnection* active = nm_device_get_active_connection(device);
    if (active == nullptr || (followed_ && followed_->Follows(active))) {
        return false;
    }
    const NMActiveConnectionState state = nm_active_connection_get_state(active);
    return state == NM_ACTIVE_CONNECTION_STATE_ACTIVATING || state == NM_ACTIVE_CONNECTION_STATE_ACTIVATED;
}

// With no device selected, NetworkManager chooses the modem, unless one
// carries another connection: then the first free modem of the list is
// named, so that NetworkManager never takes that one. Null with `code` 0 for
// NetworkManager's choice, else with the code when no modem is free.
NMDevice* Session::Impl::FreeModem(NMClient* client, int32_t& code) const {
    code = 0;
    NMDevice* free = nullptr;
    bool busy = false;
    const GPtrArray* devices = nm_client_get_devices(client);
    for (guint i = 0; devices != nullptr && i < devices->len; ++i) {
        auto* device = static_cast<NMDevice*>(g_ptr_array_index(devices, i));
        if (nm_device_get_device_type(device) != NM_DEVICE_TYPE_MODEM || !IsListed(device)) {
            continue;
        }
        if (CarriesAnother(device)) {
            busy = true;
        } else if (free == nullptr || g_strcmp0(nm_device_get_iface(device), nm_device_get_iface(free)) < 0) {
            free = device;
        }
    }
    if (!busy) {
        return nullptr;
    }
    if (free == nullptr) {
        code = NdisNmError::kModemBusy;
    }
    return free;
}

void Session::Impl::StartActivation(NMClient* client, const Profile& profile, uintptr_t context,
                                    const std::string& selected, std::chrono::steady_clock::time_point deadline,
                                    const Finish& finish) {
    if (client == nullptr || !nm_client_get_nm_running(client)) {
        finish->Set(NdisNmError::kNotRunning);
        return;
    }
    NMRemoteConnection* connection = ExistingConnection(client, profile.name);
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
        // The user's own connection is never taken down unasked.
        if (CarriesAnother(device)) {
            finish->Set(NdisNmError::kModemBusy);
            return;
        }
    }
    // The attempt followed so far stays followed until NetworkManager
    // has taken this one. A request still unanswered is superseded.
    if (connection == nullptr) {
        Build(client, profile, device, context, deadline, finish);
        return;
    }
    DropRequested();
    StopAnswering();
    const char* path = nm_object_get_path(NM_OBJECT(connection));
    const char* uuid = nm_connection_get_uuid(NM_CONNECTION(connection));
    requested_ =
        std::make_shared<Attempt>(static_cast<AttemptHost&>(*this), context, deadline, path != nullptr ? path : "",
                                  uuid != nullptr ? uuid : "", false, profile.secrets);
    ++pendingRequests_;
    nm_client_activate_connection_async(client, NM_CONNECTION(connection), device, nullptr, cancellable_,
                                        &Impl::OnActivated, new Request{this, finish, requested_});
}

// A connection for this attempt alone, on the selected modem (a selected
// device that is no modem cannot carry it), else on NetworkManager's choice.
void Session::Impl::Build(NMClient* client, const Profile& profile, NMDevice* device, uintptr_t context,
                          std::chrono::steady_clock::time_point deadline, const Finish& finish) {
    if (device != nullptr && nm_device_get_device_type(device) != NM_DEVICE_TYPE_MODEM) {
        finish->Set(NdisNmError::kNoDevice);
        return;
    }
    if (device == nullptr) {
        int32_t code = 0;
        device = FreeModem(client, code);
        if (code != 0) {
            finish->Set(code);
            return;
        }
    }
    if (userName_.empty()) {
        finish->Set(NdisNmError::kBadProfile);  // no user to give the connection to
        return;
    }
    // No APN in the profile: the provider database's for the modem's
    // network, where ModemManager tells it in time (NetworkManager's own
    // choice, gsm.auto-config, is turned off by a user name).
    NMDevice* modem = device != nullptr ? device : SoleModem(client);
    const auto leftMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (profile.apn.empty() && bus_ != nullptr && modem != nullptr && IsModemManagerModem(nm_device_get_udi(modem)) &&
        leftMs > 0) {
        DropRequested();
        StopAnswering();
        auto lookup = std::make_shared<ApnLookup>();
        lookup->profile = profile;
        lookup->device = device != nullptr ? NM_DEVICE(g_object_ref(device)) : nullptr;
        lookup->context = context;
        lookup->deadline = deadline;
        lookup->finish = finish;
        looking_ = lookup;
        lookup->read = OperatorRead::Start(
            bus_, nm_device_get_udi(modem), std::min<int64_t>(leftMs, kApnLookupMs), cancellable_, pendingRequests_,
            [this, lookup](std::vector<std::string> codes) {
                if (looking_ != lookup) {
                    return;
                }
                looking_.reset();
                Profile filled = lookup->profile;
                filled.apn = ProviderApnFromFile(providerDatabase_, codes);
                SendBuilt(client_, filled, lookup->device, lookup->context, lookup->deadline, lookup->finish);
            });
        return;
    }
    SendBuilt(client, profile, device, context, deadline, finish);
}

// The one modem NetworkManager may choose, null when there are several.
NMDevice* Session::Impl::SoleModem(NMClient* client) const {
    NMDevice* sole = nullptr;
    const GPtrArray* devices = nm_client_get_devices(client);
    for (guint i = 0; devices != nullptr && i < devices->len; ++i) {
        auto* device = static_cast<NMDevice*>(g_ptr_array_index(devices, i));
        if (nm_device_get_device_type(device) == NM_DEVICE_TYPE_MODEM && IsListed(device)) {
            if (sole != nullptr) {
                return nullptr;
            }
            sole = device;
        }
    }
    return sole;
}

void Session::Impl::SendBuilt(NMClient* client, const Profile& profile, NMDevice* device, uintptr_t context,
                              std::chrono::steady_clock::time_point deadline, const Finish& finish) {
    if (client == nullptr) {
        finish->Set(NdisNmError::kNotRunning);
        return;
    }
    gchar* uuid = nm_utils_uuid_generate();
    GError* error = nullptr;
    NMConnection* connection =
        BuildConnection(profile, uuid, userName_, device != nullptr ? nm_device_get_iface(device) : nullptr, &error);
    if (connection == nullptr) {
        g_clear_error(&error);
        g_free(uuid);
        finish->Set(NdisNmError::kBadProfile);
        return;
    }
    DropRequested();
    StopAnswering();
    requested_ =
        std::make_shared<Attempt>(static_cast<AttemptHost&>(*this), context, deadline, "", uuid, true, profile.secrets);
    g_free(uuid);
    ++pendingRequests_;
    nm_client_add_and_activate_connection2(client, connection, device, nullptr, BuiltConnectionOptions(), cancellable_,
                                           &Impl::OnActivated, new Request{this, finish, requested_});
    g_object_unref(connection);
}

void Session::Impl::OnActivated(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Request> request(static_cast<Request*>(data));
    Impl* self = request->self;
    const std::shared_ptr<Attempt> attempt = request->attempt;
    --self->pendingRequests_;
    if (self->requested_ == attempt) {
        self->requested_.reset();
    }
    GError* error = nullptr;
    NMActiveConnection* active = nullptr;
    if (attempt->Built()) {
        GVariant* outcome = nullptr;
        active = nm_client_add_and_activate_connection2_finish(NM_CLIENT(source), result, &outcome, &error);
        if (outcome != nullptr) {
            g_variant_unref(outcome);
        }
    } else {
        active = nm_client_activate_connection_finish(NM_CLIENT(source), result, &error);
    }
    if (active == nullptr) {
        if (self->shuttingDown_ && !self->shutDown_ && self->shutdownDeactivations_ == 0) {
            self->FinishShutdown();
        }
        attempt->StopAnswering();
        // A built connection is known to NetworkManager as soon as it is sent.
        const bool known =
            attempt->Built() || (self->client_ != nullptr && !attempt->Uuid().empty() &&
                                 nm_client_get_connection_by_uuid(self->client_, attempt->Uuid().c_str()) != nullptr);
        request->finish->Set(CodeForRequestError(error, known));
        g_clear_error(&error);
        return;
    }
    if (self->shuttingDown_) {
        // The session waited for this answer to end the connection.
        if (!self->shutDown_ && self->client_ != nullptr) {
            self->EndInNetworkManager(active);
        } else if (!self->shutDown_) {
            self->FinishShutdown();
        }
        g_object_unref(active);
        return;
    }
    // Still waited for, not cancelled meanwhile: the new attempt. A
    // cancelled one was started as far as its caller knows (0).
    if (!request->finish->Set(0) || attempt->Dropped()) {
        attempt->StopAnswering();
        // Nobody waits for this attempt any more: end it in NetworkManager.
        if (self->client_ != nullptr) {
            nm_client_deactivate_connection_async(self->client_, active, nullptr, nullptr, nullptr);
        }
        g_object_unref(active);
        return;
    }
    // A connection built for the attempt it replaces goes with it (a new
    // connection on the same modem takes that down in any case).
    if (self->followed_ && self->followed_->Built() && self->followed_->Live() && self->client_ != nullptr) {
        if (NMRemoteConnection* up = BuiltAndUp(*self->followed_)) {
            nm_remote_connection_delete_async(up, nullptr, nullptr, nullptr);
        } else {
            nm_client_deactivate_connection_async(self->client_, self->followed_->Active(), nullptr, nullptr, nullptr);
        }
    }
    self->ForgetFollowed();
    self->SetConnected(false);
    self->followed_ = attempt;
    attempt->Follow(active);
}

void Session::Impl::OnActiveRemoved(NMClient*, NMActiveConnection* active, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->followed_) {
        self->followed_->ActiveRemoved(active);
    }
}

// Ends the followed attempt in NetworkManager: a built connection that has
// been up is deleted (BuiltAndUp), any other only deactivated.
void Session::Impl::Deactivate(const Finish& finish) {
    followed_->EndDeliberately();
    ++pendingRequests_;
    if (NMRemoteConnection* up = BuiltAndUp(*followed_)) {
        nm_remote_connection_delete_async(up, cancellable_, &Impl::OnDeleted,
                                          new Request{this, finish, nullptr, nm_object_get_path(NM_OBJECT(up))});
        return;
    }
    nm_client_deactivate_connection_async(client_, followed_->Active(), cancellable_, &Impl::OnDeactivated,
                                          new Request{this, finish});
}

void Session::Impl::OnDeleted(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Request> request(static_cast<Request*>(data));
    Impl* self = request->self;
    --self->pendingRequests_;
    GError* error = nullptr;
    if (nm_remote_connection_delete_finish(NM_REMOTE_CONNECTION(source), result, &error)) {
        request->finish->Set(0);
        return;
    }
    // A connection that went meanwhile has been ended all the same.
    const bool gone = self->client_ == nullptr ||
                      nm_client_get_connection_by_path(self->client_, request->connectionPath.c_str()) == nullptr;
    request->finish->Set(gone ? 0 : CodeForRequestError(error, false));
    g_clear_error(&error);
}

void Session::Impl::OnDeactivated(GObject* source, GAsyncResult* result, gpointer data) {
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

// The agent's answer: the attempt whose connection it is answers, if it
// still does (at most one attempt answers at a time).
GVariant* Session::Impl::AnswerSecrets(const SecretRequest& request) {
    for (const auto& attempt : {requested_, followed_}) {
        if (attempt && attempt->Answers(request)) {
            return attempt->AnswerSecrets(request);
        }
    }
    return nullptr;
}

void Session::Impl::Emit(const Report& report) {
    if (!shuttingDown_) {
        sink_(report);
    }
}

Session::Session(ReportSink sink) : impl_(std::make_unique<Impl>(std::move(sink))) {}
Session::~Session() = default;

const char* Session::DeviceName(int32_t index) {
    return impl_->DeviceName(index);
}
int32_t Session::SelectDevice(const std::string& name) {
    return impl_->SelectDevice(name);
}
int32_t Session::Connect(const Profile& profile, uintptr_t context) {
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
void Session::Ending() {
    impl_->Ending();
}

}  // namespace ndisnm
