#include "NmSandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kNmName = "org.freedesktop.NetworkManager";
constexpr const char* kPolkitName = "org.freedesktop.PolicyKit1";
constexpr const char* kSettingsObject = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* kManagerObject = "/org/freedesktop/NetworkManager";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kNamespacePrefix = "dialbridge-nm-";
constexpr const char* kFolderPrefix = "dialbridge-nmreal-";
constexpr std::chrono::seconds kCommandLimit{20};
constexpr std::chrono::seconds kStopLimit{10};
constexpr int kDeviceStateDisconnected = 30;  // NM_DEVICE_STATE_DISCONNECTED

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// --- What a signal handler needs: only atomics and plain calls ---

std::atomic<pid_t> g_daemon{-1};
std::atomic<pid_t> g_bus{-1};
std::atomic<pid_t> g_command{-1};
// The processes of StartProcess, ended before the daemon.
constexpr size_t kProcessSlots = 8;
// Static storage starts these at 0, while a slot that was used and freed holds -1. So StartProcess
// takes a slot that is not above 0 as free, and EndSlot signals only pids above 0, since kill with
// pid 0 would hit the test's whole process group.
std::atomic<pid_t> g_processes[kProcessSlots];
std::atomic<int> g_reaperInput{-1};
std::atomic<int> g_reaperOutput{-1};

// Reads `fd` until end of file or `limitMs`; async-signal-safe.
void WaitForEndOfFile(int fd, int limitMs) {
    char buffer[64];
    // Each round counts as 50 ms even when data made it shorter, so 10000 means at most 200
    // rounds. Data is read and dropped; only a read of 0 or an error ends the wait early.
    for (int waited = 0; waited < limitMs; waited += 50) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 50) > 0 && read(fd, buffer, sizeof(buffer)) <= 0) {
            return;
        }
    }
}

// The test is being ended: end every process of the sandbox, let the reaper
// remove the rest, then end the way the signal would have.
void EndSlot(std::atomic<pid_t>& slot) {
    // Taking the pid out of the slot first means that it is signalled and reaped once, even if
    // another of the handled signals interrupts this handler.
    const pid_t pid = slot.exchange(-1);
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// Runs in signal context, so it may use only async-signal-safe calls and the atomics above: no
// allocation, no locks, no sandbox object. The reaper is released after the processes have ended,
// so that they no longer use the namespaces and the folder when it removes them.
void OnTerminate(int signal) {
    EndSlot(g_command);
    for (std::atomic<pid_t>& slot : g_processes) {
        EndSlot(slot);
    }
    for (std::atomic<pid_t>* slot : {&g_daemon, &g_bus}) {
        EndSlot(*slot);
    }
    const int input = g_reaperInput.exchange(-1);
    if (input >= 0) {
        close(input);  // without "done": the reaper removes namespaces and folder
    }
    const int output = g_reaperOutput.exchange(-1);
    if (output >= 0) {
        WaitForEndOfFile(output, 10000);
        close(output);
    }
    ::signal(signal, SIG_DFL);
    // The signal is blocked while its own handler runs, so the default action comes when the
    // handler returns, and the parent sees a death by that signal.
    raise(signal);
}

void InstallHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = &OnTerminate;
        sigemptyset(&action.sa_mask);
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
            sigaction(signal, &action, nullptr);
        }
        // The tools live in sbin, which a non-login PATH may lack.
        const char* path = std::getenv("PATH");
        std::string value = path != nullptr ? path : "/usr/bin:/bin";
        if (value.find("/usr/sbin") == std::string::npos) {
            setenv("PATH", (value + ":/usr/sbin:/sbin").c_str(), 1);
        }
    });
}

std::mutex g_figuresMutex;
NmSandbox::Figures g_figures;  // guarded by g_figuresMutex

void Record(std::vector<double> NmSandbox::Figures::*which, double value) {
    std::lock_guard lock(g_figuresMutex);
    (g_figures.*which).push_back(value);
}

std::atomic<int> g_sequence{0};

struct Spawned {
    pid_t pid = -1;
    std::string error;
};

// Starts argv[0] (looked up on PATH) with standard output and error appended
// to `log`, or given fds. With `dieWithTest` it gets SIGKILL when the test
// dies (setpriv sets the parent-death signal before it execs the command, so
// the pid is the command's own).
Spawned Spawn(std::vector<std::string> argv, const std::string& log, bool dieWithTest, int input = -1, int output = -1,
              bool newSession = false) {
    if (dieWithTest) {
        // With setpriv in front, a command that is missing is no start error: setpriv starts,
        // reports it to the log and exits non-zero. Linux sends the parent-death signal when the
        // thread that spawned the process ends, so call this from a thread that outlives the
        // process.
        argv.insert(argv.begin(), {"setpriv", "--pdeathsig", "KILL", "--"});
    }
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) {
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    // Standard output and error open the log separately, each with its own offset; O_APPEND keeps
    // one from writing over the other.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (newSession) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    }
    Spawned spawned;
    // argv must stay unchanged up to here, as args points into its strings. posix_spawnp returns
    // the error number instead of setting errno, hence strerror(result) below.
    const int result = posix_spawnp(&spawned.pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        spawned.pid = -1;
        spawned.error = "cannot start " + argv[0] + ": " + std::strerror(result);
    }
    return spawned;
}

// Waits for `pid` at most `limit`; then ends it by SIGKILL. Its exit status,
// or -1 when it was ended or did not exit normally.
int WaitFor(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (done < 0 && errno != EINTR) {
            return -1;
        }
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Reaped after the kill too, or the process would stay as a zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(1ms);
    }
}

// Runs a command to its end, bounded; its exit status (-1: did not run or
// was ended).
int RunCommand(const std::vector<std::string>& argv, const std::string& log) {
    {
        // The block closes the stream, and so writes this line out, before the command appends its
        // own output to the same file.
        std::ofstream out(log, std::ios::app);
        out << '$';
        for (const std::string& arg : argv) {
            out << ' ' << arg;
        }
        out << '\n';
    }
    const Spawned spawned = Spawn(argv, log, true);
    if (spawned.pid < 0) {
        std::ofstream(log, std::ios::app) << spawned.error << '\n';
        return -1;
    }
    g_command = spawned.pid;
    const int status = WaitFor(spawned.pid, kCommandLimit);
    g_command = -1;
    return status;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Walks back until it has passed count + 1 newlines, the text's final one included. For three
// lines a, b and c, each ended by a newline, and count 1, it stops at the newline before c, so the
// result begins with that newline. A text with fewer lines comes back whole.
std::string LastLines(const std::string& text, size_t count) {
    size_t start = text.size();
    for (size_t lines = 0; start > 0 && lines <= count;) {
        --start;
        if (text[start] == '\n') {
            ++lines;
        }
    }
    return text.substr(start);
}

// Namespaces and folders of a sandbox whose test process is gone (killed
// together with its reaper): removed by name, never anyone else's.
void RemoveStaleSandboxes() {
    // The owner's pid stands right after the prefix: "dialbridge-nm-4711-1-peer" gives 4711, as
    // strtol stops at the hyphen. Signal 0 only probes, and only ESRCH proves the process gone,
    // since EPERM would mean that it exists. A pid of 0 or less is refused because kill would take
    // it as a process group.
    auto ownerGone = [](const std::string& name, const std::string& prefix) {
        if (name.rfind(prefix, 0) != 0) {
            return false;
        }
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    };
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ignored)) {
        const std::string name = entry.path().filename().string();
        if (ownerGone(name, kNamespacePrefix)) {
            RunCommand({"ip", "netns", "del", name}, "/dev/null");
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ignored)) {
        if (ownerGone(entry.path().filename().string(), kFolderPrefix)) {
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

bool EndsWithLog(const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0;
}

void Unref(GVariant* value) {
    if (value != nullptr) {
        g_variant_unref(value);
    }
}

}  // namespace

NmSandbox::Figures NmSandbox::AllFigures() {
    std::lock_guard lock(g_figuresMutex);
    return g_figures;
}

NmSandbox::NmSandbox() : NmSandbox(Additions{}) {}

// Goes through the steps in order and returns at the first that fails, with error_ set and ready_
// still false. The object exists all the same, so the destructor still runs and clears away what
// was made.
NmSandbox::NmSandbox(const Additions& additions)
    : mounts_(additions.mounts), arguments_(additions.arguments), session_(additions.session) {
    const auto start = Clock::now();
    InstallHandlers();
    RemoveStaleSandboxes();
    // For pid 4711 and its first sandbox the tag is "4711-1" and the daemon's namespace
    // "dialbridge-nm-4711-1-daemon". The pid must stay right behind the prefix, where
    // RemoveStaleSandboxes reads it.
    tag_ = std::to_string(getpid()) + "-" + std::to_string(++g_sequence);
    daemonNs_ = kNamespacePrefix + tag_ + "-daemon";
    peerNs_ = kNamespacePrefix + tag_ + "-peer";
    // The reaper starts before the first namespace exists and is given both names, so that it can
    // clean up after a test that is killed at a later step.
    if (!MakeFolder() || !StartReaper()) {
        return;
    }
    WriteFiles(additions);
    // Set before the first attempt: if only one namespace comes about, the destructor still tries
    // to delete both names, and the failed deletion leaves the rest to the reaper.
    namespacesMade_ = true;
    const std::string managedPeer = kManagedPeer;
    if (!Step("make the daemon's network namespace", {"ip", "netns", "add", daemonNs_}) ||
        !Step("make the peer's network namespace", {"ip", "netns", "add", peerNs_}) ||
        !Step("make the managed veth pair", {"ip", "-n", daemonNs_, "link", "add", kManaged, "type", "veth", "peer",
                                             "name", managedPeer, "netns", peerNs_}) ||
        !Step("make the unmanaged veth pair", {"ip", "-n", daemonNs_, "link", "add", kUnmanaged, "type", "veth", "peer",
                                               "name", "peer-unmanaged", "netns", peerNs_}) ||
        !Step("address the peer", {"ip", "-n", peerNs_, "addr", "add", "198.51.100.2/24", "dev", managedPeer}) ||
        !Step("bring the peer's ends up", {"ip", "-n", peerNs_, "link", "set", managedPeer, "up"}) ||
        !Step("bring the peer's ends up", {"ip", "-n", peerNs_, "link", "set", "peer-unmanaged", "up"}) ||
        !StartBus() || !StartPolicy() || !StartMonitor() || !StartDaemon()) {
        error_ +=
            "\n(the sandbox needs root, network namespaces, veth, and the packages network-manager, iproute2, "
            "dbus-daemon, dbus-bin, python3-dbusmock and util-linux)";
        return;
    }
    setUpMs_ = MillisecondsSince(start);
    Record(&Figures::setUp, setUpMs_);
    ready_ = true;
}

NmSandbox::~NmSandbox() {
    const auto start = Clock::now();
    while (!processes_.empty()) {
        StopProcess(processes_.back().first);
    }
    StopDaemon();
    if (bus_ != nullptr) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
        bus_ = nullptr;
    }
    EndBus();
    // The variable keeps naming a bus, only one that does not exist, because without it a later
    // D-Bus call in this process would go to the machine's own system bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/dialbridge-test-bus", 1);
    bool removed = true;
    if (namespacesMade_) {
        for (const std::string& ns : {daemonNs_, peerNs_}) {
            // The command stands left of && so that the second namespace is deleted even when the
            // first could not be.
            removed = RunCommand({"ip", "netns", "del", ns}, "/dev/null") == 0 && removed;
        }
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    EndReaper(removed);
    if (ready_) {
        Record(&Figures::tearDown, MillisecondsSince(start));
    }
}

bool NmSandbox::Step(const std::string& what, const std::vector<std::string>& argv) {
    const std::string log = folder_ + "/commands.log";
    // The log holds the earlier commands too; its size before the run marks where this one's part
    // begins for the error text.
    const size_t before = ReadFile(log).size();
    if (RunCommand(argv, log) == 0) {
        return true;
    }
    error_ = "cannot " + what + ":\n" + ReadFile(log).substr(before);
    return false;
}

bool NmSandbox::MakeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / (kFolderPrefix + tag_ + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        error_ = std::string("cannot make a temporary folder: ") + std::strerror(errno);
        return false;
    }
    folder_ = pattern;
    for (const char* sub : {"run", "etc/system-connections", "etc/conf.d", "lib", "system-conf.d"}) {
        std::filesystem::create_directories(folder_ + "/" + sub);
    }
    // Searchable by every user, readable by none: an ordinary user's host
    // process reaches the bus socket (and what a test puts in a folder of
    // its own there), nothing else.
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                              std::filesystem::perms::others_exec);
    return true;
}

// The reaper gets a pipe as its input and another as its output; the test
// keeps the other ends (close-on-exec, so no other child holds them).
bool NmSandbox::StartReaper() {
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
        error_ = "cannot make the reaper's pipes";
        return false;
    }
    // setsid --fork: the reaper is not the test's child, so that ending the
    // test's process tree does not end it.
    const Spawned spawned = Spawn({"setsid", "--fork", "sh", DIALBRIDGE_NM_REAPER, folder_, daemonNs_, peerNs_},
                                  folder_ + "/reaper.log", false, input[0], output[1], true);
    // The reaper has its own copies. If the test kept output[1], WaitForEndOfFile would not see
    // the end when the reaper exits.
    close(input[0]);
    close(output[1]);
    // setsid --fork exits as soon as it has forked, so this waits for the start only, and the
    // reaper runs on.
    if (spawned.pid < 0 || WaitFor(spawned.pid, kCommandLimit) != 0) {
        close(input[1]);
        close(output[0]);
        error_ = "cannot start the sandbox's reaper: " + spawned.error;
        return false;
    }
    reaperInput_ = input[1];
    reaperOutput_ = output[0];
    g_reaperInput = reaperInput_;
    g_reaperOutput = reaperOutput_;
    return true;
}

// Only a "done" tells the reaper that nothing is left to remove; closing the pipe without it makes
// the reaper do the work. The wait for the end of its output, at most 10 s, keeps the test from
// going on while the reaper may still be removing things.
void NmSandbox::EndReaper(bool removed) {
    const int input = g_reaperInput.exchange(-1);
    const int output = g_reaperOutput.exchange(-1);
    if (input >= 0) {
        if (removed) {
            const ssize_t written = write(input, "done\n", 5);
            static_cast<void>(written);  // short or failed: the reaper cleans up
        }
        close(input);
    }
    if (output >= 0) {
        WaitForEndOfFile(output, 10000);
        close(output);
    }
}

void NmSandbox::WriteFiles(const Additions& additions) {
    std::ofstream(folder_ + "/bus.conf")
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)"
        << folder_ << R"(/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
  <policy user="root">
    <allow own="*"/>
  </policy>
</busconfig>
)";
    // Nothing of the machine: no DNS or hostname changes, no connectivity
    // checks, no default connections; requests of every user but root are
    // authorized by the PolicyKit stand-in on the private bus; the second
    // pair is left alone, and a carrier loss on the managed device is acted
    // on after 1 s.
    std::ofstream(folder_ + "/NetworkManager.conf") << R"([main]
plugins=keyfile
dns=none
rc-manager=unmanaged
hostname-mode=none
no-auto-default=*
auth-polkit=true
[connectivity]
enabled=false
[keyfile]
unmanaged-devices=interface-name:)" << kUnmanaged << R"(
[device-dialbridge-managed]
match-device=interface-name:)" << kManaged << R"(
carrier-wait-timeout=1000
)";
    struct Keyfile {
        const char* id;
        const char* uuid;
        std::string body;
    };
    const std::string noIpv6 = "[ipv6]\nmethod=disabled\n";
    std::vector<Keyfile> base = {
        {kOffice, kOfficeUuid,
         std::string("type=ethernet\ninterface-name=") + kManaged +
             "\n[ipv4]\nmethod=manual\naddress1=198.51.100.1/24\n" + noIpv6},
        {kDhcp, "7a3c1e52-55c1-4d8e-9a0b-2f61d0c0a002",
         std::string("type=ethernet\ninterface-name=") + kManaged +
             "\n[ipv4]\nmethod=auto\ndhcp-timeout=2\nmay-fail=false\n" + noIpv6},
        {kElsewhere, "7a3c1e52-55c1-4d8e-9a0b-2f61d0c0a003",
         std::string("type=ethernet\ninterface-name=") + kUnmanaged +
             "\n[ipv4]\nmethod=manual\naddress1=198.51.100.3/24\n" + noIpv6},
        {kMobile, "7a3c1e52-55c1-4d8e-9a0b-2f61d0c0a004",
         // The PIN is the secret agent's to give (agent-owned): the library
         // gives no secret NetworkManager would store.
         "type=gsm\n[gsm]\napn=internet\npin-flags=1\n[ipv4]\nmethod=auto\n" + noIpv6},
    };
    std::vector<Keyfile> keyfiles = additions.baseConnections ? base : std::vector<Keyfile>{};
    for (const Additions::Connection& c : additions.connections) {
        keyfiles.push_back({c.id.c_str(), c.uuid.c_str(), c.body});
    }
    for (const Keyfile& k : keyfiles) {
        keyfileUuids_.emplace_back(k.uuid);
        const std::string path = folder_ + "/etc/system-connections/" + k.id + ".nmconnection";
        // The body goes on in the [connection] group, so it has to begin with keys of that group,
        // such as type=ethernet. Unless it sets autoconnect itself, autoconnect=false is added, or
        // the daemon could activate the profile before a test asks for it.
        const bool autoconnect = k.body.find("autoconnect=") != std::string::npos;
        std::ofstream(path) << "[connection]\nid=" << k.id << "\nuuid=" << k.uuid
                            << (autoconnect ? "\n" : "\nautoconnect=false\n") << k.body;
        // NetworkManager ignores a keyfile that other users can read, so the mode is 0600 whatever
        // the umask.
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
}

bool NmSandbox::StartBus() {
    const std::string log = folder_ + "/bus.log";
    const Spawned spawned =
        Spawn({"dbus-daemon", "--config-file=" + folder_ + "/bus.conf", "--nofork", "--nopidfile"}, log, true);
    if (spawned.pid < 0) {
        error_ = spawned.error + " (is the dbus-daemon package installed?)";
        return false;
    }
    busPid_ = spawned.pid;
    g_bus = busPid_;
    busAddress_ = "unix:path=" + folder_ + "/bus";
    const bool up = WithinLimit(
        [&] {
            if (!std::filesystem::exists(folder_ + "/bus")) {
                return false;
            }
            bus_ = g_dbus_connection_new_for_address_sync(
                busAddress_.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            return bus_ != nullptr;
        },
        kStartLimit);
    if (!up) {
        error_ = "the private dbus-daemon did not come up:\n" + ReadFile(log);
        return false;
    }
    // With this flag on, GLib raises SIGTERM in the process when the bus goes away; with it off,
    // the test process outlives the end of its bus.
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    // Every user may connect (the bus's policy lets them; dbus-daemon makes
    // the socket with its umask).
    chmod((folder_ + "/bus").c_str(), 0666);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress_.c_str(), 1);
    return true;
}

bool NmSandbox::StartPolicy() {
    const char* session = session_ == Session::Active ? "active" : session_ == Session::Inactive ? "inactive" : "none";
    if (StartProcess("polkit",
                     {"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", DIALBRIDGE_POLKIT_TEMPLATE, "-p",
                      std::string("{\"session\": \"") + session + "\"}"},
                     false) < 0) {
        return false;
    }
    // Waits for the bus name and not only for the process, so that the authority can be reached
    // before NetworkManager starts.
    if (!WithinLimit([&] { return NameOwned(kPolkitName); }, kStartLimit)) {
        error_ = "the PolicyKit stand-in did not own its name in time (python3-dbusmock installed?):\n" +
                 LastLines(ReadFile(folder_ + "/polkit.log"), 20);
        return false;
    }
    return true;
}

// A bus monitor (root may monitor the bus) that logs NetworkManager's
// requests to secret agents: the requests only, never the answers, which
// carry the secrets.
bool NmSandbox::StartMonitor() {
    return StartProcess(
               "secret-requests",
               {"dbus-monitor", "--system",
                "type='method_call',interface='org.freedesktop.NetworkManager.SecretAgent',member='GetSecrets'"},
               false) > 0;
}

int NmSandbox::SecretRequests() const {
    const std::string log = ReadFile(folder_ + "/secret-requests.log");
    int count = 0;
    // Counts from the start of the sandbox, as the log is never cut; a test interested in one
    // attempt has to compare the counts before and after it.
    for (size_t at = log.find("member=GetSecrets"); at != std::string::npos;
         at = log.find("member=GetSecrets", at + 1)) {
        ++count;
    }
    return count;
}

bool NmSandbox::SetSession(Session session) {
    const char* name = session == Session::Active ? "active" : session == Session::Inactive ? "inactive" : "none";
    GVariant* reply = bus_ == nullptr ? nullptr
                                      : g_dbus_connection_call_sync(
                                            bus_, kPolkitName, "/org/freedesktop/PolicyKit1/Authority",
                                            "org.freedesktop.DBus.Mock", "SetSession", g_variant_new("(s)", name),
                                            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    Unref(reply);
    if (reply != nullptr) {
        session_ = session;
    }
    return reply != nullptr;
}

// Asks the daemon for the paths of its profiles, then for the settings and the flags of each. A
// profile whose settings cannot be read, such as one deleted in between, is left out; without an
// answer to the first call the list is empty.
std::vector<NmSandbox::Profile> NmSandbox::Connections() {
    std::vector<Profile> profiles;
    GVariant* reply = Call(kSettingsObject, "org.freedesktop.NetworkManager.Settings", "ListConnections", nullptr);
    if (reply == nullptr) {
        return profiles;
    }
    GVariant* paths = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(paths); ++i) {
        const gchar* path = nullptr;
        g_variant_get_child(paths, i, "&o", &path);
        GVariant* settings = Call(path, "org.freedesktop.NetworkManager.Settings.Connection", "GetSettings", nullptr);
        if (settings == nullptr) {
            continue;
        }
        GVariant* all = g_variant_get_child_value(settings, 0);
        GVariant* connection = g_variant_lookup_value(all, "connection", G_VARIANT_TYPE("a{sv}"));
        const gchar* uuid = "";
        const gchar* id = "";
        if (connection != nullptr) {
            g_variant_lookup(connection, "uuid", "&s", &uuid);
            g_variant_lookup(connection, "id", "&s", &id);
        }
        GVariant* flags = Call(path, kProperties, "Get",
                               g_variant_new("(ss)", "org.freedesktop.NetworkManager.Settings.Connection", "Flags"));
        guint32 bits = 0;
        if (flags != nullptr) {
            GVariant* inner = nullptr;
            g_variant_get(flags, "(v)", &inner);
            bits = g_variant_get_uint32(inner);
            g_variant_unref(inner);
            g_variant_unref(flags);
        }
        constexpr guint32 kExternal = 0x8;  // NM_SETTINGS_CONNECTION_FLAG_EXTERNAL
        // Built before the releases below, because uuid and id point into connection.
        profiles.push_back({uuid, id, (bits & kExternal) != 0});
        Unref(connection);
        g_variant_unref(all);
        g_variant_unref(settings);
    }
    g_variant_unref(paths);
    g_variant_unref(reply);
    return profiles;
}

// Finds the first profile with this id and flattens its settings to "group.key", with the value as
// GVariant text. A string therefore keeps its single quotes: an APN of internet is found under
// "gsm.apn" as 'internet'. "Flags" has no group and is a plain decimal number. The map is empty if
// no profile has the id.
std::map<std::string, std::string> NmSandbox::Settings(const std::string& id) {
    std::map<std::string, std::string> found;
    GVariant* reply = Call(kSettingsObject, "org.freedesktop.NetworkManager.Settings", "ListConnections", nullptr);
    if (reply == nullptr) {
        return found;
    }
    GVariant* paths = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(paths) && found.empty(); ++i) {
        const gchar* path = nullptr;
        g_variant_get_child(paths, i, "&o", &path);
        GVariant* settings = Call(path, "org.freedesktop.NetworkManager.Settings.Connection", "GetSettings", nullptr);
        if (settings == nullptr) {
            continue;
        }
        GVariant* all = g_variant_get_child_value(settings, 0);
        GVariant* connection = g_variant_lookup_value(all, "connection", G_VARIANT_TYPE("a{sv}"));
        const gchar* name = "";
        if (connection != nullptr && g_variant_lookup(connection, "id", "&s", &name) && id == name) {
            GVariantIter groups;
            g_variant_iter_init(&groups, all);
            const gchar* group = nullptr;
            GVariant* keys = nullptr;
            // g_variant_iter_next hands over a new reference to keys on each turn, unlike
            // g_variant_iter_loop, hence the unref at the end of the body.
            while (g_variant_iter_next(&groups, "{&s@a{sv}}", &group, &keys)) {
                GVariantIter entries;
                g_variant_iter_init(&entries, keys);
                const gchar* key = nullptr;
                GVariant* value = nullptr;
                while (g_variant_iter_next(&entries, "{&sv}", &key, &value)) {
                    gchar* printed = g_variant_print(value, FALSE);
                    found[std::string(group) + "." + key] = printed;
                    g_free(printed);
                    g_variant_unref(value);
                }
                g_variant_unref(keys);
            }
            GVariant* flags =
                Call(path, kProperties, "Get",
                     g_variant_new("(ss)", "org.freedesktop.NetworkManager.Settings.Connection", "Flags"));
            if (flags != nullptr) {
                GVariant* inner = nullptr;
                g_variant_get(flags, "(v)", &inner);
                found["Flags"] = std::to_string(g_variant_get_uint32(inner));
                g_variant_unref(inner);
                g_variant_unref(flags);
            }
        }
        Unref(connection);
        g_variant_unref(all);
        g_variant_unref(settings);
    }
    g_variant_unref(paths);
    g_variant_unref(reply);
    return found;
}

std::vector<std::string> NmSandbox::LoggedUuids() const {
    const std::string log = ReadFile(folder_ + "/NetworkManager.log");
    static const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    std::set<std::string> found;
    // The set drops repeats and sorts. Once the sandbox's own uuids are erased, those left come
    // from elsewhere, such as a connection added while the daemon ran.
    for (auto it = std::sregex_iterator(log.begin(), log.end(), kUuid); it != std::sregex_iterator(); ++it) {
        found.insert(it->str());
    }
    for (const std::string& known : keyfileUuids_) {
        found.erase(known);
    }
    return {found.begin(), found.end()};
}

std::vector<std::string> NmSandbox::FilesHolding(const std::vector<std::string>& needles) const {
    // Each folder by the name NetworkManager knows it by.
    static const std::map<std::string, const char*> folderNames = {
        {"/etc", "/etc/NetworkManager"}, {"/lib", "/var/lib/NetworkManager"}, {"/run", "/run/NetworkManager"}};
    std::vector<std::string> found;
    for (const char* sub : {"/etc", "/lib", "/run"}) {
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(folder_ + sub, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (!it->is_regular_file(ignored)) {
                continue;
            }
            const std::string text = ReadFile(it->path().string());
            for (const std::string& needle : needles) {
                if (!needle.empty() && text.find(needle) != std::string::npos) {
                    found.push_back(std::string(folderNames.at(sub)) +
                                    it->path().string().substr(folder_.size() + std::strlen(sub)) + ": " + needle);
                }
            }
        }
    }
    return found;
}

void NmSandbox::EndBus() {
    if (busPid_ > 0) {
        g_bus = -1;
        kill(busPid_, SIGTERM);
        WaitFor(busPid_, kStopLimit);
        busPid_ = -1;
    }
}

bool NmSandbox::StartDaemon() {
    // Already running: nothing to do. After StopDaemon this starts a new one on the same folders,
    // so profiles and state on disk carry over.
    if (daemonPid_ > 0) {
        return true;
    }
    // In the daemon's namespace (ip netns exec also mounts that namespace's
    // sysfs) and a private mount namespace of its own: a tmpfs over /run,
    // NetworkManager's folders from ours, sysfs read-only. Each step execs
    // the next, so the pid is NetworkManager's. Where /var/lib is a tmpfs of
    // its own (in the VM) NetworkManager's state folder is made first.
    const std::string script =
        "mount -t tmpfs -o mode=0755 tmpfs /run && mkdir /run/NetworkManager"
        " && mount --bind \"$0/run\" /run/NetworkManager"
        " && mount --bind \"$0/etc\" /etc/NetworkManager"
        " && mkdir -p /var/lib/NetworkManager && mount --bind \"$0/lib\" /var/lib/NetworkManager"
        " && mount -o remount,ro /sys && " +
        (mounts_.empty() ? std::string() : "{ " + mounts_ + "; } &&") +
        " exec NetworkManager --debug --config=\"$0/NetworkManager.conf\" --system-config-dir=\"$0/system-conf.d\"";
    const std::string log = folder_ + "/NetworkManager.log";
    const auto start = Clock::now();
    std::vector<std::string> argv = {"ip",      "netns", "exec",          daemonNs_, "unshare",
                                     "--mount", "--uts", "--propagation", "private", "sh",
                                     "-c",      script,  folder_};
    // sh -c takes folder_ as $0, which the script uses, and these as $1, $2 and so on. The
    // script's fixed text does not use them, so they are there for the commands in mounts_.
    argv.insert(argv.end(), arguments_.begin(), arguments_.end());
    const Spawned spawned = Spawn(argv, log, true);
    if (spawned.pid < 0) {
        error_ = spawned.error;
        return false;
    }
    daemonPid_ = spawned.pid;
    g_daemon = daemonPid_;
    // Reaps the daemon if it has ended, and forgets its pid in both places, so that neither
    // OnTerminate nor StopDaemon signals a number that may belong to another process by then.
    auto exited = [&] {
        int status = 0;
        if (waitpid(daemonPid_, &status, WNOHANG) == daemonPid_) {
            g_daemon = -1;
            daemonPid_ = -1;
            return true;
        }
        return false;
    };
    auto failed = [&](const std::string& what) {
        error_ = "NetworkManager " + what + "; its log ends:\n" + LastLines(ReadFile(log), 40);
        return false;
    };
    bool gone = false;
    const bool owned = WithinLimit(
        [&] {
            // exited() must not run again once it was true: daemonPid_ is then -1, and waitpid(-1)
            // would reap any child, for instance the bus.
            gone = gone || exited();
            return gone || NameOwned(kNmName);
        },
        kStartLimit);
    if (gone || !owned) {
        return failed(gone ? "exited at start" : "did not own its bus name in time");
    }
    Record(&Figures::nameOwned, MillisecondsSince(start));
    // A device that the daemon does not list yet gives -1, which is below 30 like the states
    // before disconnected. On failure here the daemon goes on running, for the destructor to stop.
    if (!WithinLimit([&] { return ManagedDeviceState() >= kDeviceStateDisconnected; }, kStartLimit)) {
        return failed(std::string("did not manage ") + kManaged + " in time");
    }
    Record(&Figures::deviceManaged, MillisecondsSince(start));
    return true;
}

void NmSandbox::StopDaemon() {
    if (daemonPid_ > 0) {
        kill(daemonPid_, SIGTERM);
        WaitFor(daemonPid_, kStopLimit);
        g_daemon = -1;
        daemonPid_ = -1;
    }
}

bool NmSandbox::CarrierOff() {
    // A veth end loses its carrier when its peer goes down, so the daemon sees a cable pulled out
    // although its own end is untouched.
    return Step("take the carrier away", {"ip", "-n", peerNs_, "link", "set", kManagedPeer, "down"});
}

bool NmSandbox::RemoveManaged() {
    // Deleting one end of a veth pair deletes the other, so the peer's end is gone too and
    // CarrierOff fails after this.
    return Step("remove the managed device", {"ip", "-n", daemonNs_, "link", "del", kManaged});
}

bool NmSandbox::Nmcli(const std::vector<std::string>& arguments) {
    // nmcli gives up after 10 s, before RunCommand's 20 s, so a slow request can end with nmcli's
    // own message in the log.
    std::vector<std::string> argv = {"nmcli", "--wait", "10"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Step("run nmcli", argv);
}

// One blocking call with a limit of 5 s. An error gives null, and a reply belongs to the caller,
// who must unref it. Only the bus's own path goes to org.freedesktop.DBus; other paths go to
// NetworkManager.
GVariant* NmSandbox::Call(const char* path, const char* interface, const char* method, GVariant* args) {
    const char* destination = std::strcmp(path, "/org/freedesktop/DBus") == 0 ? "org.freedesktop.DBus" : kNmName;
    if (bus_ == nullptr) {
        if (args != nullptr) {
            // args comes fresh from g_variant_new with a floating reference that the D-Bus call
            // would consume; when no call is made it is sunk and released here.
            Unref(g_variant_ref_sink(args));
        }
        return nullptr;
    }
    return g_dbus_connection_call_sync(bus_, destination, path, interface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

int NmSandbox::ManagedDeviceState() {
    return DeviceState(kManaged);
}

int NmSandbox::DeviceState(const std::string& interface) {
    GVariant* reply = Call(kManagerObject, kNmName, "GetDevices", nullptr);
    if (reply == nullptr) {
        return -1;
    }
    GVariant* paths = g_variant_get_child_value(reply, 0);
    const int state = StateOfObject(paths, "org.freedesktop.NetworkManager.Device", "Interface", interface);
    g_variant_unref(paths);
    g_variant_unref(reply);
    return state;
}

// Serves devices and active connections alike, since both have a State property of type u next to
// the one that names them. Takes the first object whose key equals value; an object that is gone
// before it can be asked is passed over, and -1 means that none matched.
int NmSandbox::StateOfObject(GVariant* paths, const char* interface, const char* key, const std::string& value) {
    int state = -1;
    for (gsize i = 0; i < g_variant_n_children(paths) && state < 0; ++i) {
        const gchar* path = nullptr;
        g_variant_get_child(paths, i, "&o", &path);
        GVariant* all = Call(path, kProperties, "GetAll", g_variant_new("(s)", interface));
        if (all == nullptr) {
            continue;
        }
        GVariant* properties = g_variant_get_child_value(all, 0);
        const gchar* found = nullptr;
        guint32 objectState = 0;
        if (g_variant_lookup(properties, key, "&s", &found) && value == found &&
            g_variant_lookup(properties, "State", "u", &objectState)) {
            state = static_cast<int>(objectState);
        }
        g_variant_unref(properties);
        g_variant_unref(all);
    }
    return state;
}

bool NmSandbox::NameOwned(const char* name) {
    // Asks the bus itself and not the service, so this neither waits for the service nor starts
    // it. No bus or no reply counts as not owned.
    GVariant* reply = Call("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name));
    gboolean has = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
    }
    return has;
}

pid_t NmSandbox::StartProcess(const std::string& name, const std::vector<std::string>& argv, bool besideDaemon,
                              int input) {
    size_t slot = 0;
    while (slot < kProcessSlots && g_processes[slot] > 0) {
        ++slot;
    }
    if (slot == kProcessSlots || (besideDaemon && daemonPid_ <= 0)) {
        error_ =
            "cannot start " + name + ": " + (slot == kProcessSlots ? "no free slot" : "NetworkManager is not running");
        return -1;
    }
    std::vector<std::string> command;
    if (besideDaemon) {
        // nsenter execs the command after entering, so the pid is its own.
        command = {"nsenter", "--target", std::to_string(daemonPid_), "--mount", "--net", "--uts", "--"};
    }
    command.insert(command.end(), argv.begin(), argv.end());
    const Spawned spawned = Spawn(command, folder_ + "/" + name + ".log", true, input);
    if (spawned.pid < 0) {
        error_ = spawned.error;
        return -1;
    }
    g_processes[slot] = spawned.pid;
    processes_.emplace_back(spawned.pid, name);
    return spawned.pid;
}

// Does nothing for a pid that StartProcess did not give or that has already been stopped. The slot
// is emptied before the process is reaped, because its pid may be reused afterwards.
void NmSandbox::StopProcess(pid_t pid) {
    for (auto it = processes_.begin(); it != processes_.end(); ++it) {
        if (it->first != pid) {
            continue;
        }
        for (std::atomic<pid_t>& slot : g_processes) {
            // A failed exchange writes the slot's value into expected, so it is set afresh for
            // each slot.
            pid_t expected = pid;
            slot.compare_exchange_strong(expected, -1);
        }
        kill(pid, SIGTERM);
        WaitFor(pid, kStopLimit);
        processes_.erase(it);
        return;
    }
}

// More than a question: when the process has ended, this reaps it, frees its slot and drops the
// entry, so a later StopProcess with the same pid does nothing.
bool NmSandbox::ProcessRunning(pid_t pid) {
    for (auto it = processes_.begin(); it != processes_.end(); ++it) {
        if (it->first == pid) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) != pid) {
                return true;
            }
            for (std::atomic<pid_t>& slot : g_processes) {
                pid_t expected = pid;
                slot.compare_exchange_strong(expected, -1);
            }
            processes_.erase(it);
            return false;
        }
    }
    return false;
}

// Gives the state of the first active connection with this profile id, or -1 when there is none or
// no answer. The property comes wrapped in a variant, which is taken off before the paths are
// walked.
int NmSandbox::ActiveState(const std::string& id) {
    GVariant* reply = Call(kManagerObject, kProperties, "Get", g_variant_new("(ss)", kNmName, "ActiveConnections"));
    if (reply == nullptr) {
        return -1;
    }
    GVariant* paths = nullptr;
    g_variant_get(reply, "(v)", &paths);
    const int state = StateOfObject(paths, "org.freedesktop.NetworkManager.Connection.Active", "Id", id);
    g_variant_unref(paths);
    g_variant_unref(reply);
    return state;
}

// Gathers the ends of the logs for a failure message: about 60 lines of the daemon's, 40 of each
// other program's and 20 of the commands, which are kept for the end and so left out of the loop.
std::string NmSandbox::Log() const {
    std::string log = "--- NetworkManager ---\n" + LastLines(ReadFile(folder_ + "/NetworkManager.log"), 60);
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name != "NetworkManager.log" && name != "commands.log" && EndsWithLog(name)) {
            log += "--- " + name + " ---\n" + LastLines(ReadFile(entry.path().string()), 40);
        }
    }
    return log + "--- commands ---\n" + LastLines(ReadFile(folder_ + "/commands.log"), 20);
}
