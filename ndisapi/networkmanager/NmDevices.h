// The device list and the devices' names, as one object the session owns.
//
// The list is kept on the session's GLib thread from libnm's signals and
// published as an unchanging snapshot with a version number; callers on any
// thread read it under a short lock of the list's own. A thread's walk keeps
// its own snapshot from index 0 on, so that a device added or removed during
// a walk shows in the next one.
//
// A modem's maker and model come from libnm where it has them (udev's
// vendor and product), else from ModemManager's modem object at the
// device's UDI. The first read of a modem's name holds the list back for at
// most kModemNameWaitMs, so that the walk that follows sees the modem by its
// name; a modem still unnamed then is listed by its kind (a stand-in), and
// its name takes its place as soon as ModemManager answers. A stand-in whose
// read failed or found no name is read again on a later change of the list
// or walk, at most once every kModemNameRereadMs. Every name is cleaned and
// bounded (NmNames.h).
#pragma once

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

// Some libnm headers lack C++ linkage markers.
extern "C" {
#include <NetworkManager.h>
}

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ndisnm {

// How long the first read of a modem's name holds the list back.
inline constexpr guint kModemNameWaitMs = 2000;
// How long ModemManager may take to answer a read at all.
inline constexpr int kModemNameReadMs = 25000;
// How soon a stand-in is read again after a read that found no name.
inline constexpr gint64 kModemNameRereadMs = 3000;

// Whether the device is one of the list's: NetworkManager manages it.
bool IsListed(NMDevice* device);

// The device list as one value: snapshots of it are shared, never changed.
struct DeviceSnapshot {
    std::vector<std::string> names;
    std::vector<std::string> paths;  // D-Bus object paths, in the same order
    bool standIns = false;           // a modem is listed by its kind, its name not known (yet)

    bool operator==(const DeviceSnapshot&) const = default;
};

class DeviceList {
public:
    struct Hooks {
        // Runs `task` on the GLib thread (from any thread).
        std::function<void(std::function<void()>)> post;
        // No first read of a modem's name holds the list back any more
        // (GLib thread).
        std::function<void()> named;
    };

    // `pendingRequests` counts the list's D-Bus requests in flight (the
    // session keeps its context running for them); `cancellable` ends them.
    DeviceList(GMainContext* context, GCancellable* cancellable, int& pendingRequests, Hooks hooks);
    ~DeviceList();
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    // --- GLib thread ---
    // Follows `client`'s devices; ModemManager is asked on `bus`.
    void Attach(NMClient* client, GDBusConnection* bus);
    // Lets go of the client, its devices and the names read on its bus
    // (answers still to come for them are ignored). The list is published
    // empty by the next Refresh.
    void Detach();
    // Reads the list from libnm and publishes it when it changed (not while
    // a modem's first name read holds it back).
    void Refresh();
    // A first read of a modem's name holds the list back.
    bool Naming() const;

    // --- Any thread ---
    // Whether Name(index) on this thread takes a new snapshot (index 0, or
    // the thread's first call on this list): the caller may first make sure
    // there is a client.
    bool StartsWalk(int32_t index) const;
    // The name at `index` of the thread's walk; "" past the end.
    const char* Name(int32_t index);
    // Selects the device of the current list named `name`; false (and the
    // selection cleared) when there is none.
    bool Select(const std::string& name);
    // The selected device's object path, "" for none.
    std::string Selected() const;

private:
    struct ModemName {
        std::string name;         // ModemManager's maker and model, cleaned; "" while none
        bool reading = false;     // a read is in flight
        bool holding = false;     // the first read, within its wait: the list waits for it
        GSource* wait = nullptr;  // the first read's wait, one reference held
        gint64 nextRead = 0;      // g_get_monotonic_time() from which a stand-in is read again
        uint64_t serial = 0;      // of the last read
    };
    struct NameRead;

    void AskForStandIns();
    std::optional<std::string> ModemNameOf(NMDevice* device, bool& standIn);
    void Read(const std::string& udi, ModemName& entry, bool hold);
    static void OnNameRead(GObject* source, GAsyncResult* result, gpointer data);
    static gboolean OnWaitPassed(gpointer data);
    static void StopWait(ModemName& entry);
    void Watch(const std::vector<NMDevice*>& devices);
    static void OnDeviceStateChanged(NMDevice* device, guint state, guint old, guint reason, gpointer data);
    static void OnChanged(gpointer data);

    const uint64_t id_;  // this list's, for the threads' walks
    GMainContext* const context_;
    GCancellable* const cancellable_;
    int& pendingRequests_;
    const Hooks hooks_;

    std::atomic<uint64_t> version_{0};       // raised with each new list_, under mutex_
    std::atomic<gint64> nextWalkReread_{0};  // when a walk may next have the stand-ins read again

    mutable std::mutex mutex_;
    std::shared_ptr<const DeviceSnapshot> list_;  // guarded by mutex_
    std::string selectedPath_;                    // guarded by mutex_

    // GLib thread only.
    NMClient* client_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    uint64_t generation_ = 0;  // raised by Detach: answers of reads before it are ignored
    uint64_t serials_ = 0;
    std::vector<NMDevice*> watched_;          // one reference each
    std::map<std::string, ModemName> names_;  // by the device's UDI
};

}  // namespace ndisnm
