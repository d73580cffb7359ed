// The library as NetworkManager's secret agent, for its own attempts only.
//
// The agent's object (/org/freedesktop/NetworkManager/SecretAgent) is served
// on the library's bus connection and registered with NetworkManager's
// agent manager whenever NetworkManager is there. A request is answered only
// when it comes from NetworkManager's own bus name (any other sender is
// refused, whatever its user); each is put to the Answer given at
// construction. Nothing is saved or deleted: such requests are answered at
// once, doing nothing. Made, used and dropped on the GLib thread.
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ndisnm {

struct SecretRequest {
    std::string connectionPath;       // the NetworkManager connection's object path
    std::string connectionUuid;       // its connection.uuid, as NetworkManager passes it
    std::string settingName;          // "gsm", for a modem
    std::vector<std::string> wanted;  // the secrets NetworkManager needs (hints, or what the setting lacks)
    // The "<key>-flags" of the setting's secrets, by key, as the connection
    // NetworkManager passes has them (a key without flags is absent: 0,
    // NetworkManager stores it).
    std::map<std::string, uint32_t> flags;
    // GetSecrets' own flags (NMSecretAgentGetSecretsFlags): REQUEST_NEW
    // when NetworkManager found what it was given wrong.
    uint32_t requestFlags = 0;
};

class SecretAgent {
public:
    // The secrets for `request` as a{sa{sv}} (floating or owned; the agent
    // takes it), or null for "no secrets".
    using Answer = std::function<GVariant*(const SecretRequest& request)>;
    // NetworkManager's unique bus name now, "" while it is not there.
    using Owner = std::function<std::string()>;

    // `pending` counts the agent's D-Bus requests in flight (the session
    // keeps its context running for them). Registers at once when
    // NetworkManager is there.
    SecretAgent(GDBusConnection* bus, Answer answer, Owner owner, GCancellable* cancellable, int& pending);
    ~SecretAgent();
    SecretAgent(const SecretAgent&) = delete;
    SecretAgent& operator=(const SecretAgent&) = delete;

    // Registers with NetworkManager (again, after it has come back).
    void Register();
    // NetworkManager has gone: its registration with it went too.
    void Forget() { state_->registered = false; }
    // True once NetworkManager has taken the registration.
    bool Registered() const { return state_->registered; }

private:
    struct State {
        bool registered = false;
    };
    static void OnMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
    void GetSecrets(GVariant* parameters, GDBusMethodInvocation* invocation);

    GDBusConnection* bus_;  // one reference held
    Answer answer_;
    Owner owner_;
    GCancellable* cancellable_;
    int& pending_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    guint object_ = 0;  // the registered object's id, 0 if none
};

}  // namespace ndisnm
