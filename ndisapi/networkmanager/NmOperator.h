// The network a modem's APN is looked up for: the operator codes (MCC and
// MNC) ModemManager has for the modem object at a device's UDI, read on the
// session's GLib thread within a bound.
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ndisnm {

// Whether `udi` is a ModemManager modem object's path.
bool IsModemManagerModem(const char* udi);

class OperatorRead : public std::enable_shared_from_this<OperatorRead> {
public:
    using Done = std::function<void(std::vector<std::string> codes)>;

    // Asks ModemManager on `bus` for the SIM's OperatorIdentifier (the home
    // network, whose APN also holds when roaming) and the registered
    // network's OperatorCode of the modem at `udi`, each request bounded by
    // what is left of `limitMs` from now. `done` runs once on the GLib thread
    // with the codes found, in that order (none for an answer missing,
    // refused, late or cancelled through `cancellable`), unless Abandon()
    // came first. `pendingRequests` counts the requests in flight.
    static std::shared_ptr<OperatorRead> Start(GDBusConnection* bus, const std::string& udi, gint64 limitMs,
                                               GCancellable* cancellable, int& pendingRequests, Done done);
    ~OperatorRead();
    OperatorRead(const OperatorRead&) = delete;
    OperatorRead& operator=(const OperatorRead&) = delete;

    // `done` will not run.
    void Abandon() { done_ = nullptr; }

private:
    OperatorRead(GDBusConnection* bus, const std::string& udi, gint64 deadline, GCancellable* cancellable,
                 int& pendingRequests, Done done);
    struct Call;
    void Ask(const std::string& path, const char* interface, const char* property, int slot, bool first);
    static void OnAnswer(GObject* source, GAsyncResult* result, gpointer data);
    void Answered(int slot, GVariant* value);

    GDBusConnection* const bus_;  // one reference held
    const std::string udi_;
    const gint64 deadline_;  // g_get_monotonic_time()
    GCancellable* const cancellable_;
    int& pendingRequests_;
    Done done_;
    int asked_ = 0;  // requests unanswered
    std::string sim_;
    std::string network_;
};

}  // namespace ndisnm
