// The library as NetworkManager's secret agent, for its own attempts only.
//
// Registered with NetworkManager's agent manager on the library's bus
// connection (libnm's NMSecretAgentOld; libnm answers only requests whose
// sender is NetworkManager itself). Each request is put to the Answer given
// at construction, on the GLib thread; nothing is saved or deleted (such
// requests are answered at once, doing nothing). Made, used and dropped on
// the GLib thread, with that thread's context as its default.
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <functional>
#include <string>
#include <vector>

namespace ndisnm {

struct SecretRequest {
    std::string connectionPath;       // the NetworkManager connection's object path
    std::string settingName;          // "gsm", for a modem
    std::vector<std::string> wanted;  // the secrets NetworkManager needs (hints, or what the setting lacks)
};

class SecretAgent {
public:
    // The secrets for `request` as a{sa{sv}} (a floating or owned reference
    // the agent takes), or null for "no secrets".
    using Answer = std::function<GVariant*(const SecretRequest& request)>;

    SecretAgent(GDBusConnection* bus, Answer answer);
    ~SecretAgent();
    SecretAgent(const SecretAgent&) = delete;
    SecretAgent& operator=(const SecretAgent&) = delete;

    // True once NetworkManager has taken the registration (and until it goes).
    bool Registered() const;
    // An object that lives while libnm still has work for the agent on the
    // GLib thread's context (after the agent has gone too).
    GObject* BusyWatcher() const;

    struct Object;

private:
    Object* object_ = nullptr;  // one reference held
};

}  // namespace ndisnm
