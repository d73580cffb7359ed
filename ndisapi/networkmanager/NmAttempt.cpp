// The attempt: its request, its course, its bound, its end and the secrets
// the agent gives for it.
//
// Every attempt NetworkManager has taken ends in exactly one report: the
// connected one, a failure with NetworkManager's reason, or a failure of the
// library's own making: 62 at once when NetworkManager waits for a secret
// the profile does not hold, 63 once the attempt bound has passed (the
// activation is then ended in NetworkManager). Ends the library asks for
// itself (cancel, disconnect) report nothing.
#include <cstdlib>

#include "NmSessionImpl.h"

namespace ndisnm {
namespace {

constexpr long kMinAttemptLimit = 1;
constexpr long kMaxAttemptLimit = 600;

// The profile's secret for one of the gsm setting's secret keys, or null.
const SecretText* SecretFor(const Secrets& secrets, const std::string& key) {
    if (key == NM_SETTING_GSM_PIN) {
        return &secrets.pin;
    }
    if (key == NM_SETTING_GSM_PASSWORD) {
        return &secrets.password;
    }
    if (key == NM_SETTING_GSM_USERNAME) {
        return &secrets.user;
    }
    return nullptr;
}

}  // namespace

std::chrono::seconds AttemptLimit() {
    const char* text = std::getenv("DIALBRIDGE_NM_ATTEMPT_LIMIT");
    if (text != nullptr && *text != '\0') {
        char* end = nullptr;
        const long seconds = std::strtol(text, &end, 10);
        if (*end == '\0' && seconds >= kMinAttemptLimit && seconds <= kMaxAttemptLimit) {
            return std::chrono::seconds(seconds);
        }
    }
    return kDefaultAttemptLimit;
}

int32_t Session::Impl::Connect(const std::string& profile, const Secrets& secrets, uintptr_t context) {
    // The bound counts from the call, read on the caller's thread.
    const auto deadline = std::chrono::steady_clock::now() + AttemptLimit();
    const std::string selected = devices_->Selected();
    return Call([this, profile, secrets, context, selected, deadline](NMClient* client, const Finish& finish) {
        StartActivation(client, profile, secrets, context, selected, deadline, finish);
    });
}

int32_t Session::Impl::Disconnect() {
    return Call([this](NMClient* client, const Finish& finish) {
        const bool dropped = DropPending();
        ForgetInFlight();
        if (client == nullptr || !attempt_) {
            finish->Set(dropped ? 0 : NdisNmError::kNothingToDo);
            return;
        }
        SetConnected(false);
        Deactivate(finish);
    });
}

int32_t Session::Impl::Cancel() {
    return Call([this](NMClient* client, const Finish& finish) {
        if (DropPending()) {
            ForgetInFlight();
            finish->Set(0);
            return;
        }
        if (client == nullptr || !attempt_ || attempt_->connected) {
            finish->Set(NdisNmError::kNothingToDo);
            return;
        }
        ForgetInFlight();
        Deactivate(finish);
    });
}

// Marks the unanswered activation request as dropped; false if none.
bool Session::Impl::DropPending() {
    if (!pending_) {
        return false;
    }
    pending_->dropped = true;
    pending_.reset();
    return true;
}

void Session::Impl::StartActivation(NMClient* client, const std::string& profile, const Secrets& secrets,
                                    uintptr_t context, const std::string& selected,
                                    std::chrono::steady_clock::time_point deadline, const Finish& finish) {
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
    const char* path = nm_object_get_path(NM_OBJECT(connection));
    ForgetInFlight();
    inFlight_.emplace(InFlight{path != nullptr ? path : "", secrets, pending_});
    const char* uuid = nm_connection_get_uuid(NM_CONNECTION(connection));
    ++pendingRequests_;
    nm_client_activate_connection_async(
        client, NM_CONNECTION(connection), device, nullptr, cancellable_, &Impl::OnActivated,
        new Request{this, finish, context, pending_, uuid != nullptr ? uuid : "", deadline});
}

void Session::Impl::OnActivated(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Request> request(static_cast<Request*>(data));
    Impl* self = request->self;
    --self->pendingRequests_;
    GError* error = nullptr;
    if (self->pending_ == request->pending) {
        self->pending_.reset();
    }
    const bool ownsInFlight = self->inFlight_ && self->inFlight_->pending == request->pending;
    NMActiveConnection* active = nm_client_activate_connection_finish(NM_CLIENT(source), result, &error);
    if (active == nullptr) {
        if (self->shuttingDown_ && !self->shutDown_ && self->shutdownDeactivations_ == 0) {
            self->FinishShutdown();
        }
        if (ownsInFlight) {
            self->ForgetInFlight();
        }
        const bool known = self->client_ != nullptr && !request->uuid.empty() &&
                           nm_client_get_connection_by_uuid(self->client_, request->uuid.c_str()) != nullptr;
        request->finish->Set(CodeForRequestError(error, known));
        g_clear_error(&error);
        return;
    }
    // Still waited for, not cancelled meanwhile: the new attempt. A
    // cancelled one was started as far as its caller knows (0).
    const bool dropped = request->pending->dropped;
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
    if (!request->finish->Set(0) || dropped) {
        if (ownsInFlight) {
            self->ForgetInFlight();
        }
        // Nobody waits for this attempt any more: end it in NetworkManager.
        if (self->client_ != nullptr) {
            nm_client_deactivate_connection_async(self->client_, active, nullptr, nullptr, nullptr);
        }
        g_object_unref(active);
        return;
    }
    self->ForgetAttempt();
    self->SetConnected(false);
    self->Follow(active, request->context, request->deadline);
    if (ownsInFlight && self->inFlight_->refused) {
        self->FailAttempt(NdisNmError::kAuthentication);
    }
}

// Follows `active` (its reference passes to the attempt) until it is up or
// has ended, at most until `deadline`.
void Session::Impl::Follow(NMActiveConnection* active, uintptr_t context,
                           std::chrono::steady_clock::time_point deadline) {
    attempt_.emplace();
    attempt_->active = active;
    attempt_->context = context;
    const GPtrArray* devices = nm_active_connection_get_devices(active);
    if (devices != nullptr && devices->len > 0) {
        attempt_->device = NM_DEVICE(g_object_ref(g_ptr_array_index(devices, 0)));
    }
    attempt_->stateHandler = g_signal_connect(active, "state-changed", G_CALLBACK(&Impl::OnStateChanged), this);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    attempt_->bound = g_timeout_source_new(static_cast<guint>(std::max<int64_t>(0, left.count())));
    g_source_set_callback(attempt_->bound, &Impl::OnBoundPassed, this, nullptr);
    g_source_attach(attempt_->bound, context_);
    const NMActiveConnectionState state = nm_active_connection_get_state(active);
    if (state == NM_ACTIVE_CONNECTION_STATE_ACTIVATED) {
        Activated();
    } else if (state == NM_ACTIVE_CONNECTION_STATE_DEACTIVATED) {
        EndAttempt(nm_active_connection_get_state_reason(active));
    } else if (attempt_->device != nullptr && nm_device_get_state(attempt_->device) == NM_DEVICE_STATE_NEED_AUTH &&
               (!agent_ || !agent_->Registered())) {
        FailAttempt(NdisNmError::kAuthentication);
    }
}

gboolean Session::Impl::OnBoundPassed(gpointer data) {
    static_cast<Impl*>(data)->FailAttempt(NdisNmError::kSetupTimedOut);
    return G_SOURCE_REMOVE;
}

void Session::Impl::OnStateChanged(NMActiveConnection* active, guint state, guint reason, gpointer data) {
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

// The attempt's device went down (its reason tells why), or waits for a
// secret.
void Session::Impl::OnDeviceStateChanged(NMDevice* device, guint state, guint reason) {
    if (!attempt_ || attempt_->device != device || attempt_->connected) {
        return;
    }
    if (IsDeviceDown(state) && CodeForDeviceReason(attempt_->deviceReason) == 0) {
        attempt_->deviceReason = reason;
    }
    // NetworkManager waits for a secret here. With no agent of the library
    // registered nobody can give one: the attempt fails now.
    if (state == NM_DEVICE_STATE_NEED_AUTH && (!agent_ || !agent_->Registered())) {
        FailAttempt(NdisNmError::kAuthentication);
    }
}

void Session::Impl::OnActiveRemoved(NMClient*, NMActiveConnection* active, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->attempt_ && self->attempt_->active == active) {
        self->EndAttempt(nm_active_connection_get_state_reason(active));
    }
}

void Session::Impl::Activated() {
    if (attempt_->connected || attempt_->deliberate) {
        return;
    }
    attempt_->connected = true;
    if (attempt_->bound != nullptr) {
        g_source_destroy(attempt_->bound);
        g_source_unref(attempt_->bound);
        attempt_->bound = nullptr;
    }
    ForgetInFlight();
    SetConnected(true);
    Emit(Report{Report::Kind::Progress, 1, 0, attempt_->context});
}

// The attempt's connection is gone: a drop once it was up, a failure
// while it was being made, nothing when the library ended it itself.
void Session::Impl::EndAttempt(guint reason) {
    const bool connected = attempt_->connected;
    const bool deliberate = attempt_->deliberate;
    const uintptr_t context = attempt_->context;
    const int32_t code = connected ? 0 : CodeForEnd(reason, *attempt_);
    ForgetAttempt();
    ForgetInFlight();
    SetConnected(false);
    if (deliberate) {
        return;
    }
    if (connected) {
        Emit(Report{Report::Kind::Down, 0, 0, 0});
    } else {
        Emit(Report{Report::Kind::Progress, 0, code, context});
    }
}

// The attempt cannot end well: it is reported with `code` and ended in
// NetworkManager, whose own end of it is then not reported again.
void Session::Impl::FailAttempt(int32_t code) {
    if (!attempt_ || attempt_->connected || attempt_->deliberate) {
        return;
    }
    auto* active = NM_ACTIVE_CONNECTION(g_object_ref(attempt_->active));
    const uintptr_t context = attempt_->context;
    ForgetAttempt();
    ForgetInFlight();
    SetConnected(false);
    Emit(Report{Report::Kind::Progress, 0, code, context});
    if (client_ != nullptr) {
        nm_client_deactivate_connection_async(client_, active, nullptr, nullptr, nullptr);
    }
    g_object_unref(active);
}

// "The device disconnected" says little: the device's own reason tells
// why (its IP configuration never came, it went away).
int32_t Session::Impl::CodeForEnd(guint reason, const Attempt& attempt) const {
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

bool Session::Impl::IsStillListed(NMDevice* device) const {
    const GPtrArray* devices = client_ != nullptr ? nm_client_get_devices(client_) : nullptr;
    for (guint i = 0; devices != nullptr && i < devices->len; ++i) {
        if (g_ptr_array_index(devices, i) == device) {
            return true;
        }
    }
    return false;
}

void Session::Impl::ForgetAttempt() {
    if (!attempt_) {
        return;
    }
    g_signal_handler_disconnect(attempt_->active, attempt_->stateHandler);
    g_object_unref(attempt_->active);
    if (attempt_->device != nullptr) {
        g_object_unref(attempt_->device);
    }
    if (attempt_->bound != nullptr) {
        g_source_destroy(attempt_->bound);
        g_source_unref(attempt_->bound);
    }
    attempt_.reset();
}

// The attempt's secrets go (wiped) as soon as it has ended, whichever way.
void Session::Impl::ForgetInFlight() {
    if (inFlight_) {
        inFlight_->secrets.Wipe();
        inFlight_.reset();
    }
}

void Session::Impl::Deactivate(const Finish& finish) {
    attempt_->deliberate = true;
    ++pendingRequests_;
    nm_client_deactivate_connection_async(client_, attempt_->active, cancellable_, &Impl::OnDeactivated,
                                          new Request{this, finish, 0});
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

// The agent's answer: the profile's secrets, for the connection of the
// attempt in flight only. A secret asked that the profile does not hold is
// "no secrets", and the attempt fails at once: nobody else will give it.
GVariant* Session::Impl::AnswerSecrets(const SecretRequest& request) {
    if (!inFlight_ || request.connectionPath != inFlight_->connectionPath) {
        return nullptr;
    }
    const Secrets& secrets = inFlight_->secrets;
    std::vector<std::pair<const char*, const SecretText*>> given;
    bool lacking = request.settingName != NM_SETTING_GSM_SETTING_NAME;
    if (!lacking && request.wanted.empty()) {
        for (const char* key : {NM_SETTING_GSM_USERNAME, NM_SETTING_GSM_PASSWORD, NM_SETTING_GSM_PIN}) {
            const SecretText* secret = SecretFor(secrets, key);
            if (!secret->Empty()) {
                given.emplace_back(key, secret);
            }
        }
        lacking = given.empty();
    }
    for (const std::string& key : request.wanted) {
        const SecretText* secret = lacking ? nullptr : SecretFor(secrets, key);
        if (secret == nullptr || secret->Empty()) {
            lacking = true;
            break;
        }
        given.emplace_back(key.c_str(), secret);
    }
    if (lacking) {
        // Before NetworkManager's answer to the request there is no attempt
        // to end yet: it ends as soon as it is followed.
        inFlight_->refused = true;
        if (!pending_) {
            FailAttempt(NdisNmError::kAuthentication);
        }
        return nullptr;
    }
    GVariantBuilder setting;
    g_variant_builder_init(&setting, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [key, secret] : given) {
        g_variant_builder_add(&setting, "{sv}", key, g_variant_new_string(secret->Text().c_str()));
    }
    GVariantBuilder all;
    g_variant_builder_init(&all, G_VARIANT_TYPE("a{sa{sv}}"));
    g_variant_builder_add(&all, "{sa{sv}}", NM_SETTING_GSM_SETTING_NAME, &setting);
    return g_variant_builder_end(&all);
}

}  // namespace ndisnm
