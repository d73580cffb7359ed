// A real NetworkManager in a sandbox of its own, for tests.
//
// The sandbox is two network namespaces made for it (the daemon's and a
// peer's, named with the test's pid), two veth pairs between them (one the
// daemon manages, one its configuration marks unmanaged), a private
// dbus-daemon of type system in a fresh temporary folder, and NetworkManager
// started on that bus inside the daemon's namespace and a private mount
// namespace: /run is a tmpfs there, NetworkManager's run, configuration and
// state folders are bound from the temporary folder and sysfs is read-only
// (so that it does not wait for udev). DBUS_SYSTEM_BUS_ADDRESS points at the
// private bus for this process and the commands it runs; nothing reaches the
// machine's interfaces or its system bus.
//
// Every process the sandbox starts ends by its id: on destruction, on SIGTERM,
// SIGINT or SIGHUP of the test (a handler ends them, then re-raises), and when
// the test dies any other way (each child has SIGKILL as its parent-death
// signal, and a detached reaper removes the namespaces and the folder once
// the test has gone without saying it has done so itself). Namespaces left by
// a test whose process is gone are removed when the next sandbox is made.
//
// One sandbox at a time per process. Every wait is bounded. A sandbox that cannot be made (no root, no network
// namespaces, NetworkManager missing) answers Ready() false and says why.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

class NmSandbox {
public:
    // Interface names inside the daemon's namespace and the peer's.
    static constexpr const char* kManaged = "veth-managed";
    static constexpr const char* kUnmanaged = "veth-unmanaged";
    static constexpr const char* kManagedPeer = "peer-managed";
    // Keyfile connections the daemon starts with (autoconnect off):
    // "Office", a static address on the managed device;
    static constexpr const char* kOffice = "Office";
    static constexpr const char* kOfficeUuid = "7a3c1e52-55c1-4d8e-9a0b-2f61d0c0a001";
    // "Dhcp", DHCP on the managed device; nothing answers, so it fails after
    // its two-second DHCP time-out with IP configuration unavailable;
    static constexpr const char* kDhcp = "Dhcp";
    // "Elsewhere", a static address bound to the unmanaged interface;
    static constexpr const char* kElsewhere = "Elsewhere";
    // "Mobile", a mobile broadband connection (there is no modem).
    static constexpr const char* kMobile = "Mobile";

    // How long NetworkManager may take to own its bus name and to manage the
    // managed device, each.
    static constexpr std::chrono::seconds kStartLimit{20};

    // The kind of session the PolicyKit stand-in answers for every caller
    // but root (dialbridge_polkit.py): a local active one, a local inactive
    // one, or none (a remote login or a service).
    enum class Session { Active, Inactive, None };

    // What a sandbox built on this one adds: shell commands run in
    // NetworkManager's mount namespace before it starts ("$0" is the
    // sandbox's folder, "$1"... the arguments), and keyfile connections
    // (autoconnect off unless `body` sets it; `body` follows the
    // [connection] group's id and uuid). Without `baseConnections`
    // NetworkManager starts with none of the four above.
    struct Additions {
        struct Connection {
            std::string id, uuid, body;
        };
        std::string mounts;
        std::vector<std::string> arguments;
        std::vector<Connection> connections;
        bool baseConnections = true;
        Session session = Session::Active;
    };

    // Makes the whole sandbox and starts NetworkManager.
    NmSandbox();
    explicit NmSandbox(const Additions& additions);
    // Ends NetworkManager and the bus and removes the namespaces and folder.
    ~NmSandbox();
    NmSandbox(const NmSandbox&) = delete;
    NmSandbox& operator=(const NmSandbox&) = delete;

    bool Ready() const { return ready_; }
    // What failed, with the output of the step that failed.
    const std::string& Error() const { return error_; }

    // NetworkManager: started again (bounded wait for its name and the
    // managed device), stopped by SIGTERM (bounded wait, then SIGKILL).
    bool StartDaemon();
    void StopDaemon();
    bool DaemonRunning() const { return daemonPid_ > 0; }

    // A process of a sandbox built on this one, beside NetworkManager: its
    // output goes to <folder>/<name>.log (shown by Log()), its standard input
    // is `input` (or /dev/null); `besideDaemon` starts it in the daemon's
    // network and mount namespaces (it needs the daemon running). It is ended
    // on every path NetworkManager is, before it; at most 8 at a time. -1
    // when it cannot start (Error() says why).
    pid_t StartProcess(const std::string& name, const std::vector<std::string>& argv, bool besideDaemon,
                       int input = -1);
    // SIGTERM, a bounded wait, then SIGKILL.
    void StopProcess(pid_t pid);
    // Still running (not yet exited and reaped).
    bool ProcessRunning(pid_t pid);
    // A command run to its end (bounded), its output in the commands' log;
    // true on exit status 0, else Error() holds `what` and the output.
    bool Run(const std::string& what, const std::vector<std::string>& argv) { return Step(what, argv); }
    const std::string& Folder() const { return folder_; }
    const std::string& PeerNamespace() const { return peerNs_; }
    // Whether `name` has an owner on the private bus.
    bool NameOwned(const char* name);
    // The PolicyKit stand-in answers for `session` from now on.
    bool SetSession(Session session);

    // NetworkManager's connections (Settings.ListConnections): uuid, id and
    // whether NetworkManager made it for a device it found configured
    // (NM_SETTINGS_CONNECTION_FLAG_EXTERNAL: the loopback's "lo").
    struct Profile {
        std::string uuid, id;
        bool external = false;
        bool operator==(const Profile&) const = default;
    };
    std::vector<Profile> Connections();
    // The settings of the connection with `id`, each "<setting>.<key>" with
    // its value as GVariant prints it (strings quoted), and "Flags" (its
    // NM_SETTINGS_CONNECTION_FLAG_* bits); empty when there is none.
    std::map<std::string, std::string> Settings(const std::string& id);
    // Every UUID in NetworkManager's log that is no keyfile's of this
    // sandbox: those of connections made while it ran.
    std::vector<std::string> LoggedUuids() const;
    // The files under NetworkManager's configuration, state and run folders
    // (the sandbox's /etc/NetworkManager, /var/lib/NetworkManager and
    // /run/NetworkManager) holding any of `needles`: "<path>: <needle>" each.
    std::vector<std::string> FilesHolding(const std::vector<std::string>& needles) const;
    // GetSecrets requests NetworkManager has sent to secret agents so far
    // (a bus monitor of the sandbox counts them).
    int SecretRequests() const;

    // Commands run inside the namespaces, bounded; true on exit status 0.
    bool CarrierOff();     // the peer's end of the managed pair goes down
    bool RemoveManaged();  // the managed pair is deleted
    // nmcli with the given arguments, on the private bus.
    bool Nmcli(const std::vector<std::string>& arguments);

    // NetworkManager's view, over the private bus: the managed device's state
    // (NM_DEVICE_STATE_*), and the state of the active connection with `id`
    // (NM_ACTIVE_CONNECTION_STATE_*); -1 when there is none.
    int ManagedDeviceState();
    // The state of the device whose interface is `interface`; -1 when none.
    int DeviceState(const std::string& interface);
    int ActiveState(const std::string& id);

    // The daemon's log (its --debug output) and the commands' output.
    std::string Log() const;

    // Milliseconds from the start of the constructor to the managed device
    // being managed, and of the destructor.
    double SetUpMilliseconds() const { return setUpMs_; }

    struct Figures {
        std::vector<double> setUp, tearDown;  // whole sandbox
        std::vector<double> nameOwned;        // daemon start to its bus name
        std::vector<double> deviceManaged;    // daemon start to the device managed
    };
    // Every figure of this test program so far.
    static Figures AllFigures();

private:
    bool Step(const std::string& what, const std::vector<std::string>& argv);
    bool MakeFolder();
    bool StartReaper();
    bool StartBus();
    bool StartPolicy();
    bool StartMonitor();
    void WriteFiles(const Additions& additions);
    void EndBus();
    void EndReaper(bool removed);
    GVariant* Call(const char* path, const char* interface, const char* method, GVariant* args);
    // The State of the first of `paths` whose `interface` has `key` equal to
    // `value`; -1 when none has.
    int StateOfObject(GVariant* paths, const char* interface, const char* key, const std::string& value);

    std::string tag_;  // unique per sandbox: pid and a sequence number
    std::string daemonNs_, peerNs_;
    std::string folder_;
    std::string busAddress_;
    std::string error_;
    bool ready_ = false;
    bool namespacesMade_ = false;
    pid_t busPid_ = -1;
    pid_t daemonPid_ = -1;
    int reaperInput_ = -1;   // "done" goes here; closing it alone makes the reaper clean up
    int reaperOutput_ = -1;  // end of file once the reaper has ended
    GDBusConnection* bus_ = nullptr;
    std::string mounts_;
    std::vector<std::string> arguments_;
    Session session_;
    std::vector<std::string> keyfileUuids_;
    std::vector<std::pair<pid_t, std::string>> processes_;  // StartProcess's, with their names
    double setUpMs_ = 0;
};

// Polls `done` until it holds or `limit` has passed; for states the test
// learns of only by asking.
template <typename Predicate>
bool WithinLimit(Predicate done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
