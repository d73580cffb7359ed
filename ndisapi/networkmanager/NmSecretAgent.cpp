// The agent as a GObject subclass of NMSecretAgentOld, whose virtual
// functions pass each request to the owning SecretAgent.
#include "NmSecretAgent.h"

// Some libnm headers lack C++ linkage markers.
extern "C" {
#include <NetworkManager.h>
#include <nm-secret-agent-old.h>
}

#include <utility>

namespace ndisnm {

struct SecretAgent::Object {
    NMSecretAgentOld parent;
    SecretAgent::Answer* answer;  // owned; null once the agent is let go
};

namespace {

struct ObjectClass {
    NMSecretAgentOldClass parent;
};

void GetSecrets(NMSecretAgentOld* agent, NMConnection* connection, const char* connectionPath, const char* settingName,
                const char** hints, NMSecretAgentGetSecretsFlags, NMSecretAgentOldGetSecretsFunc callback,
                gpointer data) {
    auto* self = reinterpret_cast<SecretAgent::Object*>(agent);
    SecretRequest request;
    request.connectionPath = connectionPath != nullptr ? connectionPath : "";
    request.settingName = settingName != nullptr ? settingName : "";
    for (const char** hint = hints; hint != nullptr && *hint != nullptr; ++hint) {
        if (**hint != '\0') {
            request.wanted.emplace_back(*hint);
        }
    }
    if (request.wanted.empty() && settingName != nullptr) {
        GPtrArray* lacking = nullptr;
        const char* lackingIn = nm_connection_need_secrets(connection, &lacking);
        for (guint i = 0; lacking != nullptr && g_strcmp0(lackingIn, settingName) == 0 && i < lacking->len; ++i) {
            request.wanted.emplace_back(static_cast<const char*>(g_ptr_array_index(lacking, i)));
        }
        if (lacking != nullptr) {
            g_ptr_array_unref(lacking);
        }
    }
    GVariant* secrets = self->answer != nullptr ? (*self->answer)(request) : nullptr;
    if (secrets == nullptr) {
        GError* error =
            g_error_new_literal(NM_SECRET_AGENT_ERROR, NM_SECRET_AGENT_ERROR_NO_SECRETS, "no secrets for this request");
        callback(agent, connection, nullptr, error, data);
        g_error_free(error);
        return;
    }
    g_variant_ref_sink(secrets);
    callback(agent, connection, secrets, nullptr, data);
    g_variant_unref(secrets);
}

// Requests are answered at once: nothing to cancel.
void CancelGetSecrets(NMSecretAgentOld*, const char*, const char*) {}

void SaveSecrets(NMSecretAgentOld* agent, NMConnection* connection, const char*,
                 NMSecretAgentOldSaveSecretsFunc callback, gpointer data) {
    callback(agent, connection, nullptr, data);
}

void DeleteSecrets(NMSecretAgentOld* agent, NMConnection* connection, const char*,
                   NMSecretAgentOldDeleteSecretsFunc callback, gpointer data) {
    callback(agent, connection, nullptr, data);
}

void ClassInit(gpointer klass, gpointer) {
    auto* agentClass = static_cast<NMSecretAgentOldClass*>(klass);
    agentClass->get_secrets = &GetSecrets;
    agentClass->cancel_get_secrets = &CancelGetSecrets;
    agentClass->save_secrets = &SaveSecrets;
    agentClass->delete_secrets = &DeleteSecrets;
}

GType ObjectType() {
    static const GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(ObjectClass);
        info.class_init = &ClassInit;
        info.instance_size = sizeof(SecretAgent::Object);
        return g_type_register_static(NM_TYPE_SECRET_AGENT_OLD, "DialbridgeSecretAgent", &info, GTypeFlags{});
    }();
    return type;
}

}  // namespace

SecretAgent::SecretAgent(GDBusConnection* bus, Answer answer) {
    object_ = static_cast<Object*>(g_object_new(ObjectType(), NM_SECRET_AGENT_OLD_IDENTIFIER, "org.dialbridge.ndisapi",
                                                NM_SECRET_AGENT_OLD_AUTO_REGISTER, TRUE,
                                                NM_SECRET_AGENT_OLD_CAPABILITIES, NM_SECRET_AGENT_CAPABILITY_NONE,
                                                NM_SECRET_AGENT_OLD_DBUS_CONNECTION, bus, nullptr));
    object_->answer = new Answer(std::move(answer));
    // Registers once NetworkManager is there, and again whenever it returns;
    // the initialisation never blocks the GLib thread.
    g_async_initable_init_async(
        G_ASYNC_INITABLE(object_), G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            g_async_initable_init_finish(G_ASYNC_INITABLE(source), result, nullptr);
            g_object_unref(source);
        },
        g_object_ref(object_));
}

GObject* SecretAgent::BusyWatcher() const {
    return nm_secret_agent_old_get_context_busy_watcher(NM_SECRET_AGENT_OLD(object_));
}

SecretAgent::~SecretAgent() {
    delete object_->answer;
    object_->answer = nullptr;
    // Ends the registration (libnm unregisters as the agent goes).
    nm_secret_agent_old_destroy(NM_SECRET_AGENT_OLD(object_));
    g_object_unref(object_);
}

bool SecretAgent::Registered() const {
    return nm_secret_agent_old_get_registered(NM_SECRET_AGENT_OLD(object_));
}

}  // namespace ndisnm
