/*
 * Lets a test call the connection library either in its own process or in a child process that
 * runs as an ordinary account. In-process, Connect passes OnProgress to the library, and
 * OnProgress hands each report to the Reports object published in g_reports. For the child,
 * HostProcess::Start copies the programs, spawns the host through setpriv and begins a reader
 * thread. Commands then go out as text lines through Ask, while Read sorts the lines that come
 * back into answers, reports, messages and statuses under mutex_ and wakes the waiters. End closes
 * the host's input first, then reaps it, then joins the reader.
 */
#include "LibraryDriver.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

#include "NDISAPI.h"

namespace {

std::atomic<Reports*> g_reports{nullptr};

void CALLBACK OnProgress(uint32_t, int32_t progress, int32_t error) {
    Reports* reports = g_reports.load();
    if (reports != nullptr) {
        reports->Add(Report{progress, error, std::this_thread::get_id()});
    }
}

// Cuts the text at kMaxTextBytes and writes no terminator of its own; the zeroes come from
// Connect, which value-initialises the params before it copies.
void Copy(char* field, const std::string& text) {
    std::memcpy(field, text.data(), std::min(text.size(), NdisConnectParams::kMaxTextBytes));
}

}  // namespace

Reports::Reports() {
    g_reports = this;
}

// Clears the pointer only if it still names this object. If a newer Reports has already taken
// over, the exchange fails and the newer one stays current.
Reports::~Reports() {
    Reports* self = this;
    g_reports.compare_exchange_strong(self, nullptr);
}

void Reports::Add(const Report& report) {
    std::lock_guard lock(mutex_);
    reports_.push_back(report);
    added_.notify_all();
}

// Counts from 1, and count must not be 0, since the result is reports_[count - 1]. Reports are
// never removed, so asking for the same count again gives the same report at once.
Report Reports::WaitFor(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!added_.wait_for(lock, limit, [&] { return reports_.size() >= count; })) {
        return Report{-1, -1, {}};
    }
    return reports_[count - 1];
}

size_t Reports::Count() {
    std::lock_guard lock(mutex_);
    return reports_.size();
}

int32_t Connect(const ProfileTexts& texts) {
    NdisConnectParams params{};
    Copy(params.text1, texts.connection);
    Copy(params.text2, texts.user);
    Copy(params.text3, texts.password);
    Copy(params.text4, texts.pin);
    Copy(params.text5, texts.number);
    Copy(params.text6, texts.apn);
    params.options = texts.options;
    return NdisConnect(&params, &OnProgress);
}

std::vector<std::string> LibraryDevices() {
    std::vector<std::string> names;
    for (int32_t index = 0; index < 64; ++index) {
        const std::string name = NdisGetDeviceName(index);
        if (name.empty()) {
            break;
        }
        names.push_back(name);
    }
    return names;
}

bool EndsWith(const std::string& text, const std::string& end) {
    // The size check comes first because the subtraction is unsigned: for "ab" and "abc", 2 - 3
    // would wrap to a huge position.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

namespace {

constexpr const char* kAccountName = "dialbridge-test";
constexpr auto kAnswerLimit = std::chrono::seconds(30);

// Runs argv to its end (its output to `log`); its exit status, -1 when it
// did not run or did not exit.
int RunToEnd(std::vector<std::string> argv, const std::string& log) {
    // The pointers lead into argv's own strings, which is why argv is taken by value and must not
    // change until the spawn has returned.
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Has to follow the opening of standard output, as the file actions run in the order they were
    // added; both streams then share one file offset in the log.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int result = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (result != 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool FindAccount(TestAccount& account) {
    const passwd* entry = getpwnam(account.name.c_str());
    if (entry == nullptr) {
        return false;
    }
    account.uid = entry->pw_uid;
    account.gid = entry->pw_gid;
    return true;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Looks the account up, makes it if need be, then checks that it is an ordinary one. A failure
// comes back in account.error; the caller must look at it before using uid and gid, as uid is 0
// until an entry is found.
TestAccount MakeAccount() {
    TestAccount account;
    account.name = kAccountName;
    if (!FindAccount(account)) {
        // One maker at a time on this machine (other test programs may be
        // here at the same moment); the lock goes with its holder.
        const int lock = open("/tmp/dialbridge-test-account.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lock >= 0) {
            flock(lock, LOCK_EX);
        }
        // Looked up a second time under the lock, because another test program may have made the
        // account while this one waited.
        if (!FindAccount(account)) {
            const std::string log = "/tmp/dialbridge-test-account-" + std::to_string(getpid()) + ".log";
            const int status = RunToEnd({"useradd", "--user-group", "--no-create-home", "--home-dir", "/nonexistent",
                                         "--shell", "/usr/sbin/nologin", "--comment", "Dialbridge tests", kAccountName},
                                        log);
            const std::string output = ReadAll(log);
            std::filesystem::remove(log);
            if (!FindAccount(account)) {
                account.error = std::string("cannot make the test account ") + kAccountName +
                                " (useradd, as root): exit " + std::to_string(status) + ": " + output;
            }
        }
        if (lock >= 0) {
            close(lock);
        }
        if (!account.error.empty()) {
            return account;
        }
    }
    if (account.uid == 0) {
        account.error = std::string("the test account ") + kAccountName + " has uid 0";
        return account;
    }
    // getgrouplist replaces count with the number of groups it found and returns -1 when they
    // exceed the room given, here 64.
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) < 0) {
        account.error = std::string("the test account ") + kAccountName + " is in more than 64 groups";
        return account;
    }
    for (int i = 0; i < count; ++i) {
        const group* entry = getgrgid(groups[static_cast<size_t>(i)]);
        const std::string name = entry != nullptr ? entry->gr_name : "";
        if (name == "sudo" || name == "netdev" || name == "root") {
            account.error = std::string("the test account ") + kAccountName + " is in the group " + name +
                            ": the ordinary-user tests need an account outside sudo, netdev and root (gpasswd -d " +
                            kAccountName + " " + name + ")";
        }
    }
    return account;
}

// Packs any text into one word without spaces, as the host's protocol splits lines at blanks: "Az"
// becomes "417a". An empty text becomes "-", so that the field does not vanish from the line.
std::string Hex(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out.empty() ? "-" : out;
}

std::string Unhex(const std::string& hex) {
    std::string out;
    // Takes two digits at a time: "417a" gives 0x41 and 0x7a, so "Az". A lone last digit is left
    // out, and "-" gives the empty text.
    for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

std::atomic<int> g_hostSequence{0};

}  // namespace

// Made once for the process and kept, failure included: after a failed first call each later one
// returns the same error.
const TestAccount& OrdinaryAccount() {
    static const TestAccount account = MakeAccount();
    return account;
}

HostProcess::~HostProcess() {
    End();
}

// Copies, spawns, then waits for the host's first line. Needs an absolute folder, because the
// child changes to / before setpriv looks for the host's path. The pipe ends and the pid are
// stored before the host has said that it is ready, so End can clean up if it never does.
bool HostProcess::Start(const std::string& folder) {
    const TestAccount& account = OrdinaryAccount();
    if (!account.error.empty()) {
        error_ = account.error;
        return false;
    }
    // The programs, where the account can read them whatever the build
    // folder's permissions.
    namespace fs = std::filesystem;
    const fs::path bin = fs::path(DIALBRIDGE_NM_LIBRARY_HOST).parent_path();
    const fs::path host = fs::path(folder) / "host";
    std::error_code failed;
    fs::create_directories(host / "networkmanager", failed);
    for (const char* name : {"nm-library-host", "libkernel32.so", "libDialbridge.so", "networkmanager/libNDISAPI.so"}) {
        if (!fs::exists(host / name)) {
            fs::copy_file(bin / name, host / name, failed);
        }
        if (failed) {
            error_ = "cannot copy " + (bin / name).string() + " to " + host.string() + ": " + failed.message();
            return false;
        }
    }
    for (const fs::path& path : {host, host / "networkmanager"}) {
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    log_ = folder + "/host-" + std::to_string(++g_hostSequence) + ".log";
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        error_ = "cannot make the host's pipes";
        return false;
    }
    // Its environment is the test's (the private bus, the sanitizers'
    // settings, the attempt bound), with the account's names and no home.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const std::string key = variable.substr(0, variable.find('='));
        if (key != "HOME" && key != "USER" && key != "LOGNAME" && key.rfind("XDG_", 0) != 0) {
            environment.push_back(variable);
        }
    }
    environment.insert(environment.end(), {"HOME=/nonexistent", "USER=" + account.name, "LOGNAME=" + account.name});
    std::vector<char*> envp;
    for (std::string& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    // setpriv switches user, group and supplementary groups and then execs the host in its place,
    // so pid_ is the host's own pid, which Kill and End depend on.
    std::vector<std::string> argv = {"setpriv",
                                     "--reuid=" + std::to_string(account.uid),
                                     "--regid=" + std::to_string(account.gid),
                                     "--init-groups",
                                     "--pdeathsig",
                                     "KILL",
                                     "--",
                                     (host / "nm-library-host").string()};
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Opened before setpriv drops root, so the account can write to a log that it could not open
    // itself with mode 0600.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    const int result = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies. If the test kept out[1] open, Read would never see the end of
    // the output after the host exits.
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (result != 0) {
        pid_ = -1;
        error_ = std::string("cannot start setpriv: ") + std::strerror(result);
        return false;
    }
    reader_ = std::thread([this] { Read(); });
    std::unique_lock lock(mutex_);
    // Wakes for the first answer or for the end of the output. The host must open with "ready "
    // and its uid: "ready 1001" gives 1001 from position 6 on.
    if (!changed_.wait_for(lock, kAnswerLimit, [&] { return !answers_.empty() || ended_; }) || answers_.empty() ||
        answers_.front().rfind("ready ", 0) != 0) {
        lock.unlock();
        error_ = "the host process did not start as " + account.name + ": " + Log();
        return false;
    }
    uid_ = static_cast<uid_t>(std::stoul(answers_.front().substr(6)));
    answers_.erase(answers_.begin());
    return true;
}

// Runs on reader_ until the host's output ends. Bytes gather in pending until a newline completes
// a line, so a line split over two reads is still taken whole; "report 3 0" becomes progress 3
// with error 0, and a line of no known kind is queued for Ask.
void HostProcess::Read() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(output_, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            std::istringstream words(line);
            std::string kind, first, second;
            words >> kind >> first >> second;
            std::lock_guard lock(mutex_);
            if (kind == "report") {
                reports_.push_back(Report{std::stoi(first), std::stoi(second), {}});
            } else if (kind == "message") {
                messages_.push_back(Unhex(first));
            } else if (kind == "status") {
                statuses_.emplace_back(std::stoi(first), Unhex(second));
            } else {
                answers_.push_back(line);
            }
            changed_.notify_all();
        }
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

// Sends one line and takes the next queued answer, so only one caller may ask at a time. The
// answer has to repeat the command's first word: "state 4" answers "state" with 4. A dead host, a
// time-out or another word gives kNoAnswer.
int32_t HostProcess::Ask(const std::string& command) {
    const std::string line = command + "\n";
    if (pid_ < 0 || write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        return kNoAnswer;
    }
    const std::string name = command.substr(0, command.find(' '));
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kAnswerLimit, [&] { return !answers_.empty() || ended_; }) || answers_.empty()) {
        return kNoAnswer;
    }
    const std::string answer = answers_.front();
    answers_.erase(answers_.begin());
    if (answer.rfind(name + " ", 0) != 0) {
        return kNoAnswer;
    }
    return static_cast<int32_t>(std::stol(answer.substr(name.size() + 1)));
}

// The fields are told apart by position alone, so the order here must match what the host reads;
// the two "-" are empty fields in Hex's form.
int32_t HostProcess::Connect(const ProfileTexts& texts) {
    return Ask("connect " + Hex(texts.connection) + " " + Hex(texts.user) + " " + Hex(texts.password) + " " +
               Hex(texts.pin) + " " + Hex(texts.number) + " " + Hex(texts.apn) + " - - " +
               std::to_string(texts.options));
}

bool HostProcess::LoadModule(const ProfileTexts& texts) {
    auto option = [&](uint32_t bit) { return Hex((texts.options & bit) != 0 ? "true" : "false"); };
    return Ask("module " + Hex(texts.connection) + " " + Hex(texts.user) + " " + Hex(texts.password) + " " +
               Hex(texts.pin) + " " + Hex(texts.number) + " " + Hex(texts.apn) + " - - " +
               option(NdisConnectParams::kOption1) + " " + option(NdisConnectParams::kOption2)) == 1;
}

Report HostProcess::WaitForReport(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return reports_.size() >= count; })) {
        return Report{-1, -1, {}};
    }
    return reports_[count - 1];
}

size_t HostProcess::ReportCount() {
    std::lock_guard lock(mutex_);
    return reports_.size();
}

std::vector<std::string> HostProcess::Messages() {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<std::pair<int, std::string>> HostProcess::Statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
}

bool HostProcess::WaitForStatuses(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return statuses_.size() >= count; });
}

// Leaves the pipes and the reader to End, which skips its own wait because pid_ is now -1.
void HostProcess::Kill() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

// The order matters: closing the input lets the host leave by itself, SIGKILL follows after 10 s,
// and the reader gets its end of file once the process is gone. Each part checks its own state, so
// this also works when the spawn failed or Kill came first.
void HostProcess::End() {
    if (input_ >= 0) {
        close(input_);  // its end of input: it destroys the instance and exits
        input_ = -1;
    }
    if (pid_ > 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    if (output_ >= 0) {
        close(output_);
        output_ = -1;
    }
}

std::string HostProcess::Log() const {
    return ReadAll(log_);
}
