#include "NmOperator.h"

#include <algorithm>
#include <cstring>

namespace ndisnm {
namespace {

constexpr const char* kModemManager = "org.freedesktop.ModemManager1";
constexpr const char* kModemInterface = "org.freedesktop.ModemManager1.Modem";
constexpr const char* k3gppInterface = "org.freedesktop.ModemManager1.Modem.Modem3gpp";
constexpr const char* kSimInterface = "org.freedesktop.ModemManager1.Sim";
constexpr const char* kModemPaths = "/org/freedesktop/ModemManager1/Modem/";

enum Slot { kSimPath, kSimCode, kNetworkCode };

}  // namespace

bool IsModemManagerModem(const char* udi) {
    return udi != nullptr && std::strncmp(udi, kModemPaths, std::strlen(kModemPaths)) == 0 &&
           udi[std::strlen(kModemPaths)] != '\0';
}

struct OperatorRead::Call {
    std::shared_ptr<OperatorRead> self;
    int slot;
};

std::shared_ptr<OperatorRead> OperatorRead::Start(GDBusConnection* bus, const std::string& udi, gint64 limitMs,
                                                  GCancellable* cancellable, int& pendingRequests, Done done) {
    std::shared_ptr<OperatorRead> read(new OperatorRead(bus, udi, g_get_monotonic_time() + limitMs * 1000, cancellable,
                                                        pendingRequests, std::move(done)));
    read->Ask(udi, k3gppInterface, "OperatorCode", kNetworkCode, true);
    read->Ask(udi, kModemInterface, "Sim", kSimPath, true);
    return read;
}

OperatorRead::OperatorRead(GDBusConnection* bus, const std::string& udi, gint64 deadline, GCancellable* cancellable,
                           int& pendingRequests, Done done)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      udi_(udi),
      deadline_(deadline),
      cancellable_(cancellable),
      pendingRequests_(pendingRequests),
      done_(std::move(done)) {}

OperatorRead::~OperatorRead() {
    g_object_unref(bus_);
}

// A first request is always made (at least 1 ms), so that `done` runs.
void OperatorRead::Ask(const std::string& path, const char* interface, const char* property, int slot, bool first) {
    gint64 leftMs = (deadline_ - g_get_monotonic_time()) / 1000;
    leftMs = first ? std::max<gint64>(leftMs, 1) : leftMs;
    if (leftMs <= 0) {
        return;
    }
    ++asked_;
    ++pendingRequests_;
    g_dbus_connection_call(bus_, kModemManager, path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(std::min<gint64>(leftMs, G_MAXINT)),
                           cancellable_, &OperatorRead::OnAnswer, new Call{shared_from_this(), slot});
}

void OperatorRead::OnAnswer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    --call->self->pendingRequests_;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    GVariant* value = nullptr;
    if (reply != nullptr) {
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
    }
    call->self->Answered(call->slot, value);
    if (value != nullptr) {
        g_variant_unref(value);
    }
}

void OperatorRead::Answered(int slot, GVariant* value) {
    --asked_;
    const bool text = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING);
    if (slot == kNetworkCode && text) {
        network_ = g_variant_get_string(value, nullptr);
    } else if (slot == kSimCode && text) {
        sim_ = g_variant_get_string(value, nullptr);
    } else if (slot == kSimPath && value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
        // "/" where the modem has no SIM.
        const char* sim = g_variant_get_string(value, nullptr);
        if (std::strcmp(sim, "/") != 0 && done_) {
            Ask(sim, kSimInterface, "OperatorIdentifier", kSimCode, false);
        }
    }
    if (asked_ > 0 || !done_) {
        return;
    }
    std::vector<std::string> codes;
    for (const std::string* code : {&sim_, &network_}) {
        if (!code->empty() && std::find(codes.begin(), codes.end(), *code) == codes.end()) {
            codes.push_back(*code);
        }
    }
    Done done = std::move(done_);
    done_ = nullptr;
    done(std::move(codes));
}

}  // namespace ndisnm
