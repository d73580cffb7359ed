#include "NmAttempt.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "NdisNmErrors.h"
#include "NmReasons.h"

namespace ndisnm {
namespace {

// The gsm setting's secrets, and the profile's text for each.
struct SecretKey {
    const char* key;
    const SecretText Secrets::*text;
};
// The answers an attempt gets at most, however often NetworkManager asks
// (it asks twice for a PPP password: in the modem's stage, then for pppd).
constexpr int kMaxAnswers = 4;

constexpr SecretKey kGsmSecrets[] = {{NM_SETTING_GSM_PASSWORD, &Secrets::password},
                                     {NM_SETTING_GSM_PIN, &Secrets::pin}};

// NetworkManager keeps a secret flagged neither agent-owned nor not saved
// (flags 0: system-owned) in its own storage: such a secret is never given.
bool NetworkManagerKeepsNothing(uint32_t flags) {
    return (flags & (NM_SETTING_SECRET_FLAG_AGENT_OWNED | NM_SETTING_SECRET_FLAG_NOT_SAVED)) != 0;
}

bool IsStillListed(NMClient* client, NMDevice* device) {
    const GPtrArray* devices = client != nullptr ? nm_client_get_devices(client) : nullptr;
    for (guint i = 0; devices != nullptr && i < devices->len; ++i) {
        if (g_ptr_array_index(devices, i) == device) {
            return true;
        }
    }
    return false;
}

}  // namespace

Attempt::Attempt(AttemptHost& host, uintptr_t context, std::chrono::steady_clock::time_point deadline,
                 std::string connectionPath, std::string uuid, bool built, const Secrets& secrets)
    : host_(host),
      context_(context),
      deadline_(deadline),
      connectionPath_(std::move(connectionPath)),
      uuid_(std::move(uuid)),
      built_(built),
      secrets_(secrets) {}

Attempt::~Attempt() {
    Forget();
    StopAnswering();
}

void Attempt::Drop() {
    dropped_ = true;
    StopAnswering();
}

void Attempt::Follow(NMActiveConnection* active) {
    active_ = active;
    const GPtrArray* devices = nm_active_connection_get_devices(active);
    if (devices != nullptr && devices->len > 0) {
        device_ = NM_DEVICE(g_object_ref(g_ptr_array_index(devices, 0)));
        deviceHandler_ = g_signal_connect(device_, "state-changed", G_CALLBACK(&Attempt::OnDeviceStateChanged), this);
    }
    stateHandler_ = g_signal_connect(active, "state-changed", G_CALLBACK(&Attempt::OnStateChanged), this);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    bound_ = g_timeout_source_new(static_cast<guint>(std::max<int64_t>(0, left.count())));
    g_source_set_callback(bound_, &Attempt::OnBoundPassed, this, nullptr);
    g_source_attach(bound_, host_.Context());
    const NMActiveConnectionState state = nm_active_connection_get_state(active);
    if (state == NM_ACTIVE_CONNECTION_STATE_ACTIVATED) {
        Activated();
    } else if (state == NM_ACTIVE_CONNECTION_STATE_DEACTIVATED) {
        End(nm_active_connection_get_state_reason(active));
    } else if (refused_) {
        // A secret was refused before NetworkManager's answer came.
        Fail(NdisNmError::kAuthentication);
    } else if (device_ != nullptr && nm_device_get_state(device_) == NM_DEVICE_STATE_NEED_AUTH &&
               !host_.AgentRegistered()) {
        Fail(NdisNmError::kAuthentication);
    }
}

gboolean Attempt::OnBoundPassed(gpointer data) {
    static_cast<Attempt*>(data)->Fail(NdisNmError::kSetupTimedOut);
    return G_SOURCE_REMOVE;
}

void Attempt::OnStateChanged(NMActiveConnection* active, guint state, guint reason, gpointer data) {
    auto* self = static_cast<Attempt*>(data);
    if (!self->Follows(active)) {
        return;
    }
    if (state == NM_ACTIVE_CONNECTION_STATE_ACTIVATED) {
        self->Activated();
    } else if (state == NM_ACTIVE_CONNECTION_STATE_DEACTIVATED) {
        self->End(reason);
    }
}

void Attempt::OnDeviceStateChanged(NMDevice* device, guint state, guint, guint reason, gpointer data) {
    auto* self = static_cast<Attempt*>(data);
    if (self->device_ != device || self->connected_) {
        return;
    }
    if (IsDeviceDown(state) && CodeForDeviceReason(self->deviceReason_) == 0) {
        self->deviceReason_ = reason;
    }
    if (IsDeviceDown(state) && CodeForDeviceReason(reason) == NdisNmError::kDeviceRemoved) {
        self->removed_ = true;
    }
    // NetworkManager waits for a secret here. With no agent of the library
    // registered nobody can give one: the attempt fails now.
    if (state == NM_DEVICE_STATE_NEED_AUTH && !self->host_.AgentRegistered()) {
        self->Fail(NdisNmError::kAuthentication);
    }
}

void Attempt::ActiveRemoved(NMActiveConnection* active) {
    if (Follows(active)) {
        End(nm_active_connection_get_state_reason(active));
    }
}

void Attempt::Lost() {
    if (Live()) {
        End(NM_ACTIVE_CONNECTION_STATE_REASON_SERVICE_STOPPED);
    }
}

void Attempt::Activated() {
    if (connected_ || deliberate_) {
        return;
    }
    connected_ = true;
    StopBound();
    StopAnswering();
    host_.SetConnected(true);
    host_.Emit(Report{Report::Kind::Progress, 1, 0, context_});
}

// The attempt's connection is gone: a drop once it was up, a failure
// while it was being made, nothing when the library ended it itself.
void Attempt::End(guint reason) {
    const bool connected = connected_;
    const int32_t code = connected ? 0 : CodeForEnd(reason);
    Forget();
    StopAnswering();
    host_.SetConnected(false);
    if (deliberate_) {
        return;
    }
    if (connected) {
        host_.Emit(Report{Report::Kind::Down, 0, 0, 0});
    } else {
        host_.Emit(Report{Report::Kind::Progress, 0, code, context_});
    }
}

void Attempt::Fail(int32_t code) {
    if (!Live() || connected_ || deliberate_) {
        return;
    }
    auto* active = NM_ACTIVE_CONNECTION(g_object_ref(active_));
    Forget();
    StopAnswering();
    host_.SetConnected(false);
    host_.Emit(Report{Report::Kind::Progress, 0, code, context_});
    if (NMClient* client = host_.Client()) {
        nm_client_deactivate_connection_async(client, active, nullptr, nullptr, nullptr);
    }
    g_object_unref(active);
}

// "The device disconnected" says little: the device tells why (it went
// away, its IP configuration never came; NmReasons.h).
int32_t Attempt::CodeForEnd(guint reason) const {
    if (device_ == nullptr) {
        return ndisnm::CodeForEnd(reason, nullptr);
    }
    const DeviceEnd device{deviceReason_, nm_device_get_state_reason(device_),
                           removed_ || !IsStillListed(host_.Client(), device_)};
    return ndisnm::CodeForEnd(reason, &device);
}

void Attempt::StopBound() {
    if (bound_ != nullptr) {
        g_source_destroy(bound_);
        g_source_unref(bound_);
        bound_ = nullptr;
    }
}

void Attempt::Forget() {
    StopBound();
    if (device_ != nullptr) {
        g_signal_handler_disconnect(device_, deviceHandler_);
        g_object_unref(device_);
        device_ = nullptr;
    }
    if (active_ != nullptr) {
        g_signal_handler_disconnect(active_, stateHandler_);
        g_object_unref(active_);
        active_ = nullptr;
    }
}

// The secrets go (wiped) as soon as the attempt has ended, whichever way.
void Attempt::StopAnswering() {
    answering_ = false;
    secrets_.Wipe();
}

bool Attempt::Answers(const SecretRequest& request) const {
    if (!answering_) {
        return false;
    }
    if (!request.connectionUuid.empty()) {
        return request.connectionUuid == uuid_;
    }
    return !connectionPath_.empty() && request.connectionPath == connectionPath_;
}

GVariant* Attempt::AnswerSecrets(const SecretRequest& request) {
    // Another setting's secrets are not the profile's: another agent may
    // have them, and the attempt goes on.
    if (!Answers(request) || request.settingName != NM_SETTING_GSM_SETTING_NAME) {
        return nullptr;
    }
    std::vector<std::pair<const char*, const SecretText*>> given;
    for (const SecretKey& secret : kGsmSecrets) {
        const SecretText& text = secrets_.*secret.text;
        const auto flags = request.flags.find(secret.key);
        if (!text.Empty() && flags != request.flags.end() && NetworkManagerKeepsNothing(flags->second)) {
            given.emplace_back(secret.key, &text);
        }
    }
    const auto givable = [&](const std::string& key) {
        for (const auto& [name, text] : given) {
            if (key == name) {
                return true;
            }
        }
        return false;
    };
    bool refuse = given.empty();
    bool again = false;  // asks for something already given
    for (const std::string& key : request.wanted) {
        refuse = refuse || !givable(key);
        again = again || given_.count(key) != 0;
    }
    if (request.wanted.empty()) {
        bool allGiven = true;
        for (const auto& [name, text] : given) {
            allGiven = allGiven && given_.count(name) != 0;
        }
        again = allGiven;
    }
    // NetworkManager asks again for the PPP password when pppd starts,
    // after the modem's own stage asked: that is answered again. Asked for
    // new secrets, it found the given ones wrong. A PIN is given once: a
    // wrong one given again would cost one of the SIM's few tries. However
    // NetworkManager asks, an attempt gets a few answers at most.
    const bool pinAgain =
        given_.count(NM_SETTING_GSM_PIN) != 0 &&
        std::find(request.wanted.begin(), request.wanted.end(), NM_SETTING_GSM_PIN) != request.wanted.end();
    if (pinAgain || (again && (request.requestFlags & NM_SECRET_AGENT_GET_SECRETS_FLAG_REQUEST_NEW) != 0)) {
        refuse = true;
    }
    refuse = refuse || answers_ >= kMaxAnswers;
    if (refuse) {
        // Before NetworkManager's answer to the request there is nothing to
        // end yet: the attempt ends as soon as it is followed.
        refused_ = true;
        Fail(NdisNmError::kAuthentication);
        return nullptr;
    }
    GVariantBuilder setting;
    g_variant_builder_init(&setting, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [key, text] : given) {
        g_variant_builder_add(&setting, "{sv}", key, g_variant_new_string(text->Text().c_str()));
        given_.insert(key);
    }
    ++answers_;
    GVariantBuilder all;
    g_variant_builder_init(&all, G_VARIANT_TYPE("a{sa{sv}}"));
    g_variant_builder_add(&all, "{sa{sv}}", NM_SETTING_GSM_SETTING_NAME, &setting);
    return g_variant_builder_end(&all);
}

}  // namespace ndisnm
