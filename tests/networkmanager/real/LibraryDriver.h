// Driving the NetworkManager build of the connection library as the module
// drives it, for the suites against real daemons: the progress callback's
// reports in order, a connect with a profile's texts, the device list.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// One progress report, with the thread it came on.
struct Report {
    int32_t progress;
    int32_t error;
    std::thread::id thread;
};

// The reports of the attempts made through Connect() while this is the
// current one (one at a time; tests set it in SetUp and clear it in
// TearDown).
class Reports {
public:
    Reports();
    ~Reports();
    Reports(const Reports&) = delete;
    Reports& operator=(const Reports&) = delete;

    void Add(const Report& report);
    // Waits at most `limit` for the `count`-th report and gives it; progress
    // -1 on time-out.
    Report WaitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30));
    size_t Count();

private:
    std::mutex mutex_;
    std::condition_variable added_;
    std::vector<Report> reports_;  // guarded by mutex_
};

// The texts of a profile: the NetworkManager connection, then the user
// name, the password, the SIM PIN, the number and the APN; the options
// value (NdisConnectParams::kOption1: roaming allowed, kOption2: watch the
// line).
struct ProfileTexts {
    std::string connection, user, password, pin;
    std::string number{};
    std::string apn{};
    uint32_t options = 0;
};

// NdisConnect with these texts and the current Reports' callback.
int32_t Connect(const ProfileTexts& texts);
inline int32_t Connect(const std::string& connection) {
    return Connect(ProfileTexts{connection, {}, {}, {}});
}

// One walk through the library's device list, from index 0 as the module
// walks it.
std::vector<std::string> LibraryDevices();

bool EndsWith(const std::string& text, const std::string& end);

// The ordinary account the host process runs as: "dialbridge-test", a user
// of its own group only (not in sudo or netdev), with no home and no login
// shell. Found, or made with useradd by the first caller (which must be
// root); `error` says what failed.
struct TestAccount {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string error;
};
const TestAccount& OrdinaryAccount();

// A host process under the ordinary account: nm-library-host (its source
// says what it does) with the library and the module copied into a folder
// of its own in `folder` (the sandbox's, which every user may search but
// not read), so that the build folder need not be readable by that user.
// Every answer is waited for at most 30 s (-1000 when none came). The
// process has SIGKILL as its parent-death signal and is ended by its pid
// on destruction.
class HostProcess {
public:
    static constexpr int32_t kNoAnswer = -1000;

    HostProcess() = default;
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Copies the programs into `folder`/host and starts it; false with
    // Error() saying why.
    bool Start(const std::string& folder);
    const std::string& Error() const { return error_; }
    pid_t Pid() const { return pid_; }
    uid_t Uid() const { return uid_; }  // as the process itself said

    int32_t Connect(const ProfileTexts& texts);
    int32_t Disconnect() { return Ask("disconnect"); }
    int32_t Cancel() { return Ask("cancel"); }
    int32_t Destroy() { return Ask("destroy"); }
    int32_t State() { return Ask("state"); }
    bool EventSet() { return Ask("event") == 1; }
    // The library's reports (the `count`-th, waited for; progress -1 on
    // time-out).
    Report WaitForReport(size_t count, std::chrono::milliseconds limit);
    size_t ReportCount();

    // The module with the profile "Internet" of these texts (option 1 and 2:
    // "true" where `texts.options` has the bit, else "false"), and its
    // Connect("Internet").
    bool LoadModule(const ProfileTexts& texts);
    bool ModuleConnect() { return Ask("module-connect") == 1; }
    int32_t UnloadModule() { return Ask("module-unload"); }
    // The listener's messages, and its status records (status, device name).
    std::vector<std::string> Messages();
    std::vector<std::pair<int, std::string>> Statuses();
    bool WaitForStatuses(size_t count, std::chrono::milliseconds limit);

    // Ends it as the kernel ends a killed host: SIGKILL, then reaped.
    void Kill();
    // Its standard error.
    std::string Log() const;

private:
    int32_t Ask(const std::string& command);
    void Read();
    void End();

    pid_t pid_ = -1;
    uid_t uid_ = 0;
    int input_ = -1;
    int output_ = -1;
    std::string log_;
    std::string error_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> answers_;                   // guarded by mutex_
    std::vector<Report> reports_;                        // guarded by mutex_
    std::vector<std::string> messages_;                  // guarded by mutex_
    std::vector<std::pair<int, std::string>> statuses_;  // guarded by mutex_
    bool ended_ = false;                                 // guarded by mutex_: its output has ended
};
