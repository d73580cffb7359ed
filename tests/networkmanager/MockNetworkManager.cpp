/*
 * Runs a private D-Bus daemon and, on it, a python-dbusmock process that plays NetworkManager,
 * then steers and inspects that mock over D-Bus. PrivateBus must have started first: it points
 * DBUS_SYSTEM_BUS_ADDRESS at its own socket, which this process and the children it spawns later
 * inherit. MockNetworkManager opens its own connection to that bus, starts the mock and waits
 * until the NetworkManager name is owned. Most of its methods then pack arguments into a GVariant,
 * pass them through Call, which turns a failed call into a test failure, and unpack or drop the
 * reply. Constructors report trouble through an error text instead of throwing it.
 */
#include "MockNetworkManager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

// Handed to execve, so a child sees the environment as it is when it is started, including a bus
// address set by then.
extern char** environ;

namespace {

constexpr const char* kDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kInterpreter = "/usr/bin/python3";
constexpr const char* kNmName = "org.freedesktop.NetworkManager";
constexpr const char* kMainObject = "/org/freedesktop";
constexpr const char* kManagerObject = "/org/freedesktop/NetworkManager";
constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";

// Start times are collected for the whole process, across all mock instances, so access to them is
// locked.
std::mutex g_startTimesMutex;
std::vector<double> g_startTimes;  // guarded by g_startTimesMutex

// Asks the process to end and waits until it has, which also reaps it. The pid is then set to -1,
// making a second call harmless. The guard on positive values matters: kill with -1 would signal
// every process the user may signal, and with 0 the whole process group.
void EndProcess(pid_t& pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
}

// Starts `argv` with its output on `stdoutFd` (-1: the log) and its errors
// appended to the file `logPath`. The kernel kills the child when the thread
// that started it ends, so that a test run that is aborted or killed leaves
// no process behind. -1 when it cannot start.
pid_t SpawnTied(const std::vector<std::string>& args, int stdoutFd, const std::string& logPath) {
    // Close-on-exec keeps this descriptor out of the started program; the copies dup2 makes on
    // stdout and stderr do not carry that flag and stay open.
    const int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0) {
        return -1;
    }
    // The argument array is built before fork, because allocating memory in the child is not
    // async-signal-safe. The pointers refer to strings in `args`, which outlives the call.
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
            _exit(127);
        }
        if (dup2(stdoutFd >= 0 ? stdoutFd : logFd, STDOUT_FILENO) < 0 || dup2(logFd, STDERR_FILENO) < 0) {
            _exit(127);
        }
        // execve does not search PATH, so the first argument must be a full path. It returns only
        // on failure, and the child then ends with 127 without running the parent's exit handlers.
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    close(logFd);
    // A failed fork also arrives here, with -1.
    return pid;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

constexpr std::string_view kFolderPrefix = "dialbridge-nm-mock-";

// Folders of earlier runs killed before their clean-up (named with the
// owner's pid, whose process is gone): their bus and mock died with them.
void RemoveFoldersOfEndedRuns(const std::filesystem::path& temp) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(temp, ignored)) {
        const std::string name = entry.path().filename().string();
        // rfind with start position 0 can match only at the beginning, so this is a prefix test.
        if (name.rfind(kFolderPrefix, 0) != 0) {
            continue;
        }
        // strtol stops at the dash after the pid: "dialbridge-nm-mock-1234-Ab3xYz" gives 1234. A
        // name with no number there gives 0 and is left alone.
        const long pid = std::strtol(name.c_str() + kFolderPrefix.size(), nullptr, 10);
        // Signal 0 only asks whether the process exists. Only ESRCH means it is gone; EPERM would
        // mean a live process of another user, whose folder must stay.
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

}  // namespace

// Each failure sets error_ and returns early. What was made up to that point is recorded in
// folder_ and pid_, so the destructor can remove it.
PrivateBus::PrivateBus() {
    const auto temp = std::filesystem::temp_directory_path();
    RemoveFoldersOfEndedRuns(temp);
    std::string pattern = (temp / (std::string(kFolderPrefix) + std::to_string(getpid()) + "-XXXXXX")).string();
    // mkdtemp replaces the X characters in place, so `pattern` holds the real folder name
    // afterwards. The pid in it is what a later run uses to decide whether the folder is
    // abandoned.
    if (mkdtemp(pattern.data()) == nullptr) {
        error_ = "mkdtemp failed";
        return;
    }
    folder_ = pattern;
    const std::string config = folder_ + "/bus.conf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the daemon reads it. The policy lets any user own any name and send to anyone, which
    // the mock needs to take NetworkManager's name without system-wide policy files.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>system</type>\n"
                             "  <listen>unix:path="
                          << folder_
                          << "/bus</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow user=\"*\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "    <allow send_destination=\"*\"/>\n"
                             "    <allow receive_sender=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    // --print-address=1 makes the daemon write its address to descriptor 1, which SpawnTied has
    // connected to the pipe. --nofork keeps the daemon as the direct child, so pid_ is the process
    // to end later.
    pid_ = SpawnTied({kDaemon, "--config-file=" + config, "--nofork", "--print-address=1"}, pipeFds[1],
                     folder_ + "/bus.log");
    // The parent must drop its copy of the write end, or the read below would never see end of
    // file if the daemon died.
    close(pipeFds[1]);
    if (pid_ <= 0) {
        pid_ = -1;
        close(pipeFds[0]);
        error_ = std::string("cannot start ") + kDaemon + " (is the dbus-daemon package installed?)";
        return;
    }
    // The daemon prints its address once it listens.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The address may arrive in pieces, so reads are joined until a newline appears. Each poll
    // waits at most 100 ms, which lets the 20 second deadline be checked even when nothing
    // arrives; end of file or a read error ends the loop early.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (poll(&fd, 1, 100) > 0) {
            char buffer[256];
            const ssize_t n = read(pipeFds[0], buffer, sizeof(buffer));
            if (n <= 0) {
                break;
            }
            line.append(buffer, static_cast<size_t>(n));
        }
    }
    close(pipeFds[0]);
    if (line.find('\n') == std::string::npos) {
        error_ = "dbus-daemon printed no address";
        EndProcess(pid_);
        return;
    }
    address_ = line.substr(0, line.find('\n'));
    // Overwrites any address already set. It must happen before anything in this process first
    // connects to the system bus, since GLib shares one such connection once it is made.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateBus::~PrivateBus() {
    // The daemon is ended before its folder is deleted, because its socket, configuration and log
    // are in there.
    EndProcess(pid_);
    // Never left pointing at a bus that has gone.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/dialbridge-test-bus", 1);
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

// Starts the mock and returns once it owns its name or has failed; started_ is set only in the
// first case. The measured start time includes connecting to the bus.
MockNetworkManager::MockNetworkManager(const PrivateBus& bus) {
    if (!bus.Started()) {
        error_ = "no private bus: " + bus.Error();
        return;
    }
    const auto begin = std::chrono::steady_clock::now();
    GError* error = nullptr;
    // A connection of its own, not GLib's shared system bus connection, so closing it in the
    // destructor affects no other user. The message bus flag makes GLib send the Hello call a bus
    // requires before other messages.
    bus_ = g_dbus_connection_new_for_address_sync(
        bus.Address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus_ == nullptr) {
        error_ = std::string("cannot reach the private bus: ") + error->message;
        g_error_free(error);
        return;
    }
    // Losing the bus must not end the test process.
    g_dbus_connection_set_exit_on_close(bus_, FALSE);

    log_ = bus.Folder() + "/mock.log";
    pid_ = SpawnTied({kInterpreter, "-m", "dbusmock", "--template", DIALBRIDGE_NM_MOCK_TEMPLATE}, -1, log_);
    if (pid_ <= 0) {
        pid_ = -1;
        error_ = std::string("cannot start ") + kInterpreter;
        return;
    }
    // Bounded poll for the name: the mock needs from tens to hundreds of
    // milliseconds to load.
    const auto deadline = begin + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // A mock that died early is noticed here instead of after the whole time limit. This
        // waitpid has already reaped it, so pid_ is cleared to keep EndProcess from signalling a
        // pid that may be reused.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "the mock exited before it owned its name; its output:\n" + ReadFile(log_);
            return;
        }
        // Errors are not collected: a missing reply counts as "not owned yet" and the question is
        // asked again after 10 ms.
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", kNmName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply != nullptr) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        if (owned) {
            started_ = true;
            startMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
            std::lock_guard lock(g_startTimesMutex);
            g_startTimes.push_back(startMs_);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error_ = "the mock did not own " + std::string(kNmName) + " within the start limit; its output:\n" + ReadFile(log_);
    EndProcess(pid_);
}

MockNetworkManager::~MockNetworkManager() {
    Stop();
    if (bus_ != nullptr) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
}

// Returns a copy made under the lock, so the caller can read it while other mocks are starting.
std::vector<double> MockNetworkManager::StartTimes() {
    std::lock_guard lock(g_startTimesMutex);
    return g_startTimes;
}

// Ends the mock but leaves the connection open, so a later Call still goes out and is reported as
// a failed call. Calling Stop again has no effect.
void MockNetworkManager::Stop() {
    EndProcess(pid_);
    started_ = false;
}

// Sends one blocking call to the mock, waiting up to 10 seconds. The caller owns the reply; null
// means failure, already recorded as a test failure. `args` may be null for a method without
// arguments. No reply type is checked here, so the format string a caller unpacks with must match
// the method's signature.
GVariant* MockNetworkManager::Call(const char* path, const char* interface, const char* method, GVariant* args) {
    if (bus_ == nullptr) {
        ADD_FAILURE() << "no mock to call " << method << " on";
        if (args != nullptr) {
            // A fresh GVariant has a floating reference that the D-Bus call would have taken over.
            // Without a call it must be sunk and released here, or it would leak.
            g_variant_unref(g_variant_ref_sink(args));
        }
        return nullptr;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, kNmName, path, interface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply == nullptr) {
        ADD_FAILURE() << "mock call " << method << " failed: " << error->message;
        g_error_free(error);
    }
    return reply;
}

namespace {
// Takes ownership of the reply. The "&s" format lends a pointer into the reply, so the text is
// copied before the reply is released. A null reply gives an empty string, which is how the Add
// methods show a failed call.
std::string FirstString(GVariant* reply) {
    std::string text;
    if (reply != nullptr) {
        const gchar* value = nullptr;
        g_variant_get(reply, "(&s)", &value);
        text = value;
        g_variant_unref(reply);
    }
    return text;
}
// Releases a reply whose content is of no interest and accepts the null that Call returns on
// failure.
void Drop(GVariant* reply) {
    if (reply != nullptr) {
        g_variant_unref(reply);
    }
}
}  // namespace

std::string MockNetworkManager::AddModem(const std::string& name, const std::string& iface) {
    return FirstString(
        Call(kMainObject, kMockInterface, "AddModem", g_variant_new("(ss)", name.c_str(), iface.c_str())));
}

std::string MockNetworkManager::AddEthernet(const std::string& name, const std::string& iface) {
    return FirstString(Call(kMainObject, kMockInterface, "AddEthernetDevice",
                            g_variant_new("(ssi)", name.c_str(), iface.c_str(), 30)));
}

std::string MockNetworkManager::AddProfile(const std::string& id, const std::string& uuid, const std::string& type) {
    return FirstString(Call(kMainObject, kMockInterface, "AddProfile",
                            g_variant_new("(sss)", id.c_str(), uuid.c_str(), type.c_str())));
}

void MockNetworkManager::SetActivationPlan(const std::string& plan, uint32_t reason, const std::string& errorName) {
    Drop(Call(kMainObject, kMockInterface, "SetActivationPlan",
              g_variant_new("(sus)", plan.c_str(), reason, errorName.c_str())));
}

void MockNetworkManager::CompleteActivation() {
    Drop(Call(kMainObject, kMockInterface, "CompleteActivation", nullptr));
}

void MockNetworkManager::FailActivation(uint32_t reason) {
    Drop(Call(kMainObject, kMockInterface, "FailActivation", g_variant_new("(u)", reason)));
}

void MockNetworkManager::FailOnDevice(uint32_t deviceReason) {
    Drop(Call(kMainObject, kMockInterface, "FailOnDevice", g_variant_new("(u)", deviceReason)));
}

void MockNetworkManager::SetDeviceManaged(const std::string& path, bool managed) {
    // A C++ bool passed through the variable argument list is promoted to int, which is the size
    // GLib reads for "b".
    Drop(Call(kMainObject, kMockInterface, "SetDeviceManaged", g_variant_new("(sb)", path.c_str(), managed)));
}

void MockNetworkManager::SetDeviceState(const std::string& path, uint32_t state, uint32_t reason) {
    Drop(Call(kMainObject, kMockInterface, "SetDeviceState", g_variant_new("(suu)", path.c_str(), state, reason)));
}

void MockNetworkManager::DropConnection(uint32_t reason) {
    Drop(Call(kMainObject, kMockInterface, "DropConnection", g_variant_new("(u)", reason)));
}

void MockNetworkManager::RemoveDevice(const std::string& path) {
    Drop(Call(kMainObject, kMockInterface, "RemoveDevice", g_variant_new("(s)", path.c_str())));
}

// Number of recorded calls of `method` on the manager object, counted since the record was last
// emptied by ResetCalls; -1 when the mock could not be asked, so that a failure does not look like
// zero calls.
int MockNetworkManager::CallCount(const std::string& method) {
    GVariant* reply = Call(kManagerObject, kMockInterface, "GetMethodCalls", g_variant_new("(s)", method.c_str()));
    if (reply == nullptr) {
        return -1;
    }
    // The reply is a tuple whose only needed member, child 0, is the array of calls.
    // g_variant_get_child_value returns a new reference, so the array is released separately from
    // the reply.
    GVariant* calls = g_variant_get_child_value(reply, 0);
    const auto count = static_cast<int>(g_variant_n_children(calls));
    g_variant_unref(calls);
    g_variant_unref(reply);
    return count;
}

// Device path given in the most recent ActivateConnection call, or an empty string if there was
// none or the query failed.
std::string MockNetworkManager::LastActivationDevice() {
    GVariant* reply =
        Call(kManagerObject, kMockInterface, "GetMethodCalls", g_variant_new("(s)", "ActivateConnection"));
    if (reply == nullptr) {
        return {};
    }
    GVariant* calls = g_variant_get_child_value(reply, 0);
    std::string device;
    const gsize count = g_variant_n_children(calls);
    if (count > 0) {
        // A record holds a timestamp and an array of boxed arguments. ActivateConnection takes
        // connection, device and specific object, so argument 1 is the device. With three recorded
        // calls, `last` is child 2, `args` its child 1, and `boxed` the second argument, which
        // must be unwrapped once more to reach the path.
        GVariant* last = g_variant_get_child_value(calls, count - 1);  // (tav)
        GVariant* args = g_variant_get_child_value(last, 1);
        GVariant* boxed = g_variant_get_child_value(args, 1);
        GVariant* path = g_variant_get_variant(boxed);
        device = g_variant_get_string(path, nullptr);
        g_variant_unref(path);
        g_variant_unref(boxed);
        g_variant_unref(args);
        g_variant_unref(last);
    }
    g_variant_unref(calls);
    g_variant_unref(reply);
    return device;
}

// Reads the property as a NetworkManager client would, not through the mock's control interface.
// -1 means the read failed.
int MockNetworkManager::ActiveConnectionCount() {
    GVariant* reply = Call(kManagerObject, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.freedesktop.NetworkManager", "ActiveConnections"));
    if (reply == nullptr) {
        return -1;
    }
    GVariant* boxed = nullptr;
    // The "v" format already unwraps the variant, so `boxed` is the array itself and its children
    // are the active connections.
    g_variant_get(reply, "(v)", &boxed);
    const auto count = static_cast<int>(g_variant_n_children(boxed));
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return count;
}

std::string MockNetworkManager::AddModemAt(const std::string& name, const std::string& iface, const std::string& udi) {
    return FirstString(Call(kMainObject, kMockInterface, "AddModemAt",
                            g_variant_new("(sss)", name.c_str(), iface.c_str(), udi.c_str())));
}

void MockNetworkManager::AddModemManagerModem(const std::string& path, const std::string& manufacturer,
                                              const std::string& model, uint32_t delayMs) {
    Drop(Call(kMainObject, kMockInterface, "AddModemManagerModem",
              g_variant_new("(sssu)", path.c_str(), manufacturer.c_str(), model.c_str(), delayMs)));
}

void MockNetworkManager::SetModemOperator(const std::string& path, const std::string& operatorCode,
                                          const std::string& simPath, const std::string& simOperator,
                                          uint32_t delayMs) {
    Drop(Call(
        kMainObject, kMockInterface, "SetModemOperator",
        g_variant_new("(ssssu)", path.c_str(), operatorCode.c_str(), simPath.c_str(), simOperator.c_str(), delayMs)));
}

// -1 tells a failed query from a true count of zero.
int MockNetworkManager::ModemManagerReadCount() {
    GVariant* reply = Call(kMainObject, kMockInterface, "ModemManagerReadCount", nullptr);
    if (reply == nullptr) {
        return -1;
    }
    guint32 count = 0;
    g_variant_get(reply, "(u)", &count);
    g_variant_unref(reply);
    return static_cast<int>(count);
}

int MockNetworkManager::AgentCount() {
    GVariant* reply = Call(kMainObject, kMockInterface, "AgentCount", nullptr);
    if (reply == nullptr) {
        return -1;
    }
    guint32 count = 0;
    g_variant_get(reply, "(u)", &count);
    g_variant_unref(reply);
    return static_cast<int>(count);
}

std::string MockNetworkManager::AskSecrets(const std::string& connectionPath, const std::string& setting,
                                           const std::string& hints) {
    return FirstString(Call(kMainObject, kMockInterface, "AskSecrets",
                            g_variant_new("(sss)", connectionPath.c_str(), setting.c_str(), hints.c_str())));
}

// Copies the reply's string pairs into a map; a key that occurs twice keeps its last value. The
// map is empty both when the call failed and when there were no secrets, but only a failure is
// also recorded against the test.
std::map<std::string, std::string> MockNetworkManager::LastSecrets() {
    std::map<std::string, std::string> secrets;
    GVariant* reply = Call(kMainObject, kMockInterface, "GetLastSecrets", nullptr);
    if (reply == nullptr) {
        return secrets;
    }
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a{ss})", &iter);
    const gchar* key = nullptr;
    const gchar* value = nullptr;
    // With "&s" the iterator lends pointers into the reply instead of allocating strings, so there
    // is nothing to free per entry, but the values must be copied before the reply is released.
    while (g_variant_iter_loop(iter, "{&s&s}", &key, &value)) {
        secrets[key] = value;
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return secrets;
}

void MockNetworkManager::DropOnDevice(uint32_t deviceReason) {
    Drop(Call(kMainObject, kMockInterface, "DropOnDevice", g_variant_new("(u)", deviceReason)));
}

// Calls the registered secret agent directly from the test's own connection, which is not the one
// that owns NetworkManager's name, to see how the agent treats such a sender. Returns the D-Bus
// error name if the agent refuses and an empty string if it answers. With no agent registered it
// records a test failure and also returns an empty string, so check for failures before reading
// that as an answer.
std::string MockNetworkManager::AskSecretsAsStranger(const std::string& connectionPath) {
    const std::string agent = FirstString(Call(kMainObject, kMockInterface, "AgentBusName", nullptr));
    if (agent.empty()) {
        ADD_FAILURE() << "no agent registered";
        return {};
    }
    GVariantBuilder connection;
    // Left without entries: the connection argument is an empty dictionary. g_variant_new ends the
    // builder and frees its contents, so no clear is needed.
    g_variant_builder_init(&connection, G_VARIANT_TYPE("a{sa{sv}}"));
    const char* hints[] = {"pin", nullptr};
    GError* error = nullptr;
    // Call is bypassed because it always addresses NetworkManager's name and treats an error reply
    // as a test failure, while here the error is the result wanted.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, agent.c_str(), "/org/freedesktop/NetworkManager/SecretAgent",
        "org.freedesktop.NetworkManager.SecretAgent", "GetSecrets",
        g_variant_new("(a{sa{sv}}os^asu)", &connection, connectionPath.c_str(), "gsm", hints, 1U), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply != nullptr) {
        g_variant_unref(reply);
        return {};
    }
    gchar* remote = g_dbus_error_get_remote_error(error);
    // An error that did not come from the other side, such as a local time-out, has no remote
    // name, so its message is returned instead.
    std::string name = remote != nullptr ? remote : error->message;
    g_free(remote);
    g_error_free(error);
    return name;
}

void MockNetworkManager::RefuseAgents(bool refuse) {
    Drop(Call(kMainObject, kMockInterface, "RefuseAgents", g_variant_new("(b)", refuse)));
}

// Adds a "gsm" profile whose settings are all unsigned 32-bit numbers. The builder is given its
// type up front, so an empty map still produces a valid empty dictionary.
std::string MockNetworkManager::AddProfileWith(const std::string& id, const std::string& uuid,
                                               const std::map<std::string, uint32_t>& gsm) {
    GVariantBuilder setting;
    g_variant_builder_init(&setting, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [key, value] : gsm) {
        // The builder takes over the floating reference of the new number, so it is not released
        // here.
        g_variant_builder_add(&setting, "{sv}", key.c_str(), g_variant_new_uint32(value));
    }
    return FirstString(Call(kMainObject, kMockInterface, "AddProfileWith",
                            g_variant_new("(sssa{sv})", id.c_str(), uuid.c_str(), "gsm", &setting)));
}

namespace {
// Takes ownership of the reply and returns its number, or -1 for the null that a failed Call
// returns.
int FirstUnsigned(GVariant* reply) {
    if (reply == nullptr) {
        return -1;
    }
    guint32 value = 0;
    g_variant_get(reply, "(u)", &value);
    g_variant_unref(reply);
    return static_cast<int>(value);
}
}  // namespace

int MockNetworkManager::ConnectionCount() {
    return FirstUnsigned(Call(kMainObject, kMockInterface, "ConnectionCount", nullptr));
}

int MockNetworkManager::SecretRequestCount() {
    return FirstUnsigned(Call(kMainObject, kMockInterface, "SecretRequestCount", nullptr));
}

// Object paths in the order the mock lists them. An empty result can also mean a failed call,
// which Call has then recorded as a test failure.
std::vector<std::string> MockNetworkManager::DeletedConnections() {
    std::vector<std::string> paths;
    GVariant* reply = Call(kMainObject, kMockInterface, "DeletedConnections", nullptr);
    if (reply == nullptr) {
        return paths;
    }
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(as)", &iter);
    const gchar* path = nullptr;
    while (g_variant_iter_loop(iter, "&s", &path)) {
        paths.emplace_back(path);
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return paths;
}

std::map<std::string, std::string> MockNetworkManager::LastAddedConnection() {
    std::map<std::string, std::string> settings;
    GVariant* reply = Call(kMainObject, kMockInterface, "LastAddedConnection", nullptr);
    if (reply == nullptr) {
        return settings;
    }
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a{ss})", &iter);
    const gchar* key = nullptr;
    const gchar* value = nullptr;
    while (g_variant_iter_loop(iter, "{&s&s}", &key, &value)) {
        settings[key] = value;
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return settings;
}

void MockNetworkManager::SetDeactivationPlan(const std::string& plan) {
    Drop(Call(kMainObject, kMockInterface, "SetDeactivationPlan", g_variant_new("(s)", plan.c_str())));
}

// Activates a connection from the test's own bus connection, as another NetworkManager client
// would. "/" is the D-Bus way to pass no specific object. Returns the new active connection's
// path, or an empty string after a failed call.
std::string MockNetworkManager::ActivateAsStranger(const std::string& connectionPath, const std::string& devicePath) {
    GVariant* reply = Call(kManagerObject, "org.freedesktop.NetworkManager", "ActivateConnection",
                           g_variant_new("(ooo)", connectionPath.c_str(), devicePath.c_str(), "/"));
    std::string path;
    if (reply != nullptr) {
        const gchar* value = nullptr;
        // "&o" lends the path from inside the reply, so it is copied before the release below.
        g_variant_get(reply, "(&o)", &value);
        path = value;
        g_variant_unref(reply);
    }
    return path;
}

// State number of one active connection, or -1 if it cannot be read. It does not go through Call,
// so asking about an object that no longer exists returns -1 without failing the test.
int MockNetworkManager::ActiveConnectionState(const std::string& path) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, kNmName, path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", "org.freedesktop.NetworkManager.Connection.Active", "State"),
                                    G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply == nullptr) {
        g_error_free(error);
        return -1;
    }
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    const auto state = static_cast<int>(g_variant_get_uint32(boxed));
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return state;
}

// Sent to the manager object, the same one CallCount and LastActivationDevice query, so both start
// afresh after it.
void MockNetworkManager::ResetCalls() {
    Drop(Call(kManagerObject, kMockInterface, "ClearCalls", nullptr));
}
