#include "NmSecretAgent.h"

// Some libnm headers lack C++ linkage markers.
extern "C" {
#include <NetworkManager.h>
}

#include <string_view>
#include <utility>

namespace ndisnm {
namespace {

constexpr const char* kAgentPath = "/org/freedesktop/NetworkManager/SecretAgent";
constexpr const char* kAgentManagerPath = "/org/freedesktop/NetworkManager/AgentManager";
constexpr const char* kAgentManager = "org.freedesktop.NetworkManager.AgentManager";
constexpr const char* kIdentifier = "org.dialbridge.ndisapi";
constexpr int kRegisterTimeoutMs = 5000;

constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.NetworkManager.SecretAgent'>"
    "<method name='GetSecrets'><arg name='connection' type='a{sa{sv}}' direction='in'/>"
    "<arg name='connection_path' type='o' direction='in'/><arg name='setting_name' type='s' direction='in'/>"
    "<arg name='hints' type='as' direction='in'/><arg name='flags' type='u' direction='in'/>"
    "<arg name='secrets' type='a{sa{sv}}' direction='out'/></method>"
    "<method name='CancelGetSecrets'><arg name='connection_path' type='o' direction='in'/>"
    "<arg name='setting_name' type='s' direction='in'/></method>"
    "<method name='SaveSecrets'><arg name='connection' type='a{sa{sv}}' direction='in'/>"
    "<arg name='connection_path' type='o' direction='in'/></method>"
    "<method name='DeleteSecrets'><arg name='connection' type='a{sa{sv}}' direction='in'/>"
    "<arg name='connection_path' type='o' direction='in'/></method>"
    "</interface></node>";

GDBusInterfaceInfo* AgentInterface() {
    static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return node->interfaces[0];
}

struct Registration {
    std::weak_ptr<void> state;
    bool* registered;
    int* pending;
};

}  // namespace

SecretAgent::SecretAgent(GDBusConnection* bus, Answer answer, Owner owner, GCancellable* cancellable, int& pending)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      answer_(std::move(answer)),
      owner_(std::move(owner)),
      cancellable_(cancellable),
      pending_(pending) {
    static const GDBusInterfaceVTable vtable = {&SecretAgent::OnMethodCall, nullptr, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, kAgentPath, AgentInterface(), &vtable, this, nullptr, nullptr);
    Register();
}

SecretAgent::~SecretAgent() {
    if (object_ != 0) {
        g_dbus_connection_unregister_object(bus_, object_);
    }
    if (state_->registered) {
        // Not waited for: NetworkManager also drops an agent whose bus
        // connection ends.
        g_dbus_connection_call(bus_, NM_DBUS_SERVICE, kAgentManagerPath, kAgentManager, "Unregister", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NONE, kRegisterTimeoutMs, nullptr, nullptr, nullptr);
    }
    g_object_unref(bus_);
}

void SecretAgent::Register() {
    if (object_ == 0 || state_->registered || owner_().empty()) {
        return;
    }
    ++pending_;
    g_dbus_connection_call(
        bus_, NM_DBUS_SERVICE, kAgentManagerPath, kAgentManager, "RegisterWithCapabilities",
        g_variant_new("(su)", kIdentifier, static_cast<guint32>(NM_SECRET_AGENT_CAPABILITY_NONE)), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kRegisterTimeoutMs, cancellable_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Registration> registration(static_cast<Registration*>(data));
            --*registration->pending;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (reply != nullptr) {
                g_variant_unref(reply);
            }
            if (!registration->state.expired()) {
                *registration->registered = reply != nullptr;
            }
        },
        new Registration{state_, &state_->registered, &pending_});
}

void SecretAgent::OnMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SecretAgent*>(data);
    const std::string owner = self->owner_();
    if (owner.empty() || g_strcmp0(sender, owner.c_str()) != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, NM_DBUS_INTERFACE_SECRET_AGENT ".PermissionDenied",
                                                   "only NetworkManager may ask this agent");
        return;
    }
    if (g_strcmp0(method, "GetSecrets") == 0) {
        self->GetSecrets(parameters, invocation);
        return;
    }
    // Requests are answered at once: nothing to cancel, nothing is kept.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void SecretAgent::GetSecrets(GVariant* parameters, GDBusMethodInvocation* invocation) {
    GVariant* connectionDict = nullptr;
    const gchar* connectionPath = nullptr;
    const gchar* settingName = nullptr;
    const gchar** hints = nullptr;
    guint32 flags = 0;
    g_variant_get(parameters, "(@a{sa{sv}}&o&s^a&su)", &connectionDict, &connectionPath, &settingName, &hints, &flags);
    SecretRequest request;
    request.connectionPath = connectionPath;
    request.settingName = settingName;
    request.requestFlags = flags;
    for (const gchar** hint = hints; hint != nullptr && *hint != nullptr; ++hint) {
        if (**hint != '\0') {
            request.wanted.emplace_back(*hint);
        }
    }
    g_free(hints);
    if (GVariant* general =
            g_variant_lookup_value(connectionDict, NM_SETTING_CONNECTION_SETTING_NAME, G_VARIANT_TYPE_VARDICT)) {
        const gchar* uuid = nullptr;
        if (g_variant_lookup(general, NM_SETTING_CONNECTION_UUID, "&s", &uuid) && uuid != nullptr) {
            request.connectionUuid = uuid;
        }
        g_variant_unref(general);
    }
    if (GVariant* setting = g_variant_lookup_value(connectionDict, settingName, G_VARIANT_TYPE_VARDICT)) {
        GVariantIter iter;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        g_variant_iter_init(&iter, setting);
        while (g_variant_iter_loop(&iter, "{&sv}", &key, &value)) {
            const std::string name(key);
            constexpr std::string_view kSuffix = "-flags";
            if (name.size() > kSuffix.size() && name.ends_with(kSuffix) &&
                g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
                request.flags[name.substr(0, name.size() - kSuffix.size())] = g_variant_get_uint32(value);
            }
        }
        g_variant_unref(setting);
    }
    // Without hints: what the setting lacks, as NetworkManager sees it.
    if (request.wanted.empty()) {
        if (NMConnection* connection = nm_simple_connection_new_from_dbus(connectionDict, nullptr)) {
            GPtrArray* lacking = nullptr;
            const char* lackingIn = nm_connection_need_secrets(connection, &lacking);
            for (guint i = 0; lacking != nullptr && g_strcmp0(lackingIn, settingName) == 0 && i < lacking->len; ++i) {
                request.wanted.emplace_back(static_cast<const char*>(g_ptr_array_index(lacking, i)));
            }
            if (lacking != nullptr) {
                g_ptr_array_unref(lacking);
            }
            g_object_unref(connection);
        }
    }
    g_variant_unref(connectionDict);
    GVariant* secrets = answer_(request);
    if (secrets == nullptr) {
        g_dbus_method_invocation_return_dbus_error(invocation, NM_DBUS_INTERFACE_SECRET_AGENT ".NoSecrets",
                                                   "no secrets for this request");
        return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new_tuple(&secrets, 1));
}

}  // namespace ndisnm
