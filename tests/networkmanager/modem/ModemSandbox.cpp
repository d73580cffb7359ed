#include "ModemSandbox.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;

constexpr const char* kModemManagerName = "org.freedesktop.ModemManager1";
constexpr int kDeviceStateUnavailable = 20;  // NM_DEVICE_STATE_UNAVAILABLE

// Run in NetworkManager's mount namespace before it starts. $1: the pty
// slave, $2 and $3: its major and minor, $4: the udev rule. /dev gets the
// machine's basic nodes, its /dev/pts and the port; /sys/class/tty the
// port's entry; the rules folder only the rule; /etc/ppp the sandbox's.
constexpr const char* kMounts =
    "mkdir \"$0/dev\" && mount -t tmpfs -o mode=0755 tmpfs \"$0/dev\""
    " && for n in null zero full random urandom tty ptmx ppp; do"
    "   if [ -e /dev/$n ]; then touch \"$0/dev/$n\" && mount --bind /dev/$n \"$0/dev/$n\" || exit 1; fi; done"
    " && mkdir \"$0/dev/pts\" \"$0/dev/shm\" && mount --bind /dev/pts \"$0/dev/pts\""
    " && touch \"$0/dev/ttyVRT0\" && mount --bind \"$1\" \"$0/dev/ttyVRT0\" && mount --move \"$0/dev\" /dev"
    " && mount -t tmpfs tmpfs /sys/class/tty && mkdir /sys/class/tty/ttyVRT0"
    " && echo \"$2:$3\" > /sys/class/tty/ttyVRT0/dev"
    " && printf 'MAJOR=%s\\nMINOR=%s\\nDEVNAME=ttyVRT0\\n' \"$2\" \"$3\" > /sys/class/tty/ttyVRT0/uevent"
    " && mkdir \"$0/rules\" && printf '%s\\n' \"$4\" > \"$0/rules/77-mm-vortan.rules\""
    " && mount --bind \"$0/rules\" /usr/lib/udev/rules.d"
    " && mkdir \"$0/ppp\" && touch \"$0/ppp/options\" && mount --bind \"$0/ppp\" /etc/ppp && mkdir -p /run/lock";

// ModemManager's own rule parser reads only rules files with "-mm-" in
// their name, and takes one assignment to a rule, after its matches.
constexpr const char* kRule =
    "KERNEL==\"ttyVRT0\", ENV{ID_MM_CANDIDATE}=\"1\"\n"
    "KERNEL==\"ttyVRT0\", ENV{ID_MM_DEVICE_PROCESS}=\"1\"";

// The far end's pppd: in the peer namespace, with /etc/ppp from $0 and a
// /run of its own (pppd locks the line in /run/lock).
std::string FarEndCommand(const std::string& peerNamespace, const std::string& folder, const std::string& login) {
    return "exec ip netns exec " + peerNamespace +
           " unshare --mount --propagation private sh -c 'mount --bind \"$0\" /etc/ppp"
           " && mount -t tmpfs tmpfs /run && mkdir /run/lock"
           " && exec pppd nodetach silent local nocrtscts logfd 2 debug lcp-echo-interval 0 noccp nodefaultroute"
           " name vortan-net " +
           login + " 192.0.2.1:192.0.2.2' " + folder;
}

}  // namespace

ModemSandbox::ModemSandbox(const Modem& modem) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct stat port {};
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname(master_) == nullptr ||
        stat(ptsname(master_), &port) != 0) {
        error_ = std::string("cannot make the modem's pseudo-terminal: ") + std::strerror(errno);
        return;
    }
    slave_ = ptsname(master_);
    NmSandbox::Additions additions;
    additions.mounts = kMounts;
    additions.baseConnections = modem.baseConnections;
    additions.session = modem.session;
    if (modem.baseConnections) {
        additions.connections = {{kMobileLogin, "7a3c1e52-55c1-4d8e-9a0b-2f61d0c0a005",
                                  std::string("type=gsm\n[gsm]\napn=internet\nusername=") + kUser +
                                      "\npassword-flags=1\n[ipv4]\nmethod=auto\n[ipv6]\nmethod=disabled\n"}};
    }
    additions.connections.insert(additions.connections.end(), modem.connections.begin(), modem.connections.end());
    additions.arguments = {slave_, std::to_string(major(port.st_rdev)), std::to_string(minor(port.st_rdev)), kRule};
    nm_ = std::make_unique<NmSandbox>(additions);
    if (!nm_->Ready()) {
        error_ = nm_->Error();
        return;
    }
    WriteFarEnd(modem);
    if (!StartModemManager() || !StartModem(modem)) {
        error_ +=
            "\n(the modem sandbox needs the packages modemmanager, python3-dbusmock, libglib2.0-bin (gdbus), "
            "ppp and util-linux (nsenter))\n" +
            nm_->Log();
        return;
    }
    ready_ = true;
}

ModemSandbox::~ModemSandbox() {
    nm_.reset();  // ends the simulator, ModemManager and the mock first
    if (master_ >= 0) {
        close(master_);
    }
}

void ModemSandbox::WriteFarEnd(const Modem& modem) {
    const std::string folder = nm_->Folder() + "/far-end-ppp";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/options");
    // client server secret addresses
    const std::string account = modem.user + " vortan-net " + modem.password + " *\n";
    std::ofstream(folder + "/pap-secrets") << account;
    std::ofstream(folder + "/chap-secrets") << account;
    for (const char* name : {"/pap-secrets", "/chap-secrets"}) {
        std::filesystem::permissions(folder + name,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
}

bool ModemSandbox::StartModemManager() {
    if (!std::filesystem::exists("/usr/sbin/ModemManager")) {
        error_ = "ModemManager is not installed: apt-get install modemmanager";
        return false;
    }
    const pid_t pid = nm_->StartProcess("ModemManager",
                                        {"ModemManager", "--test-no-udev", "--test-no-suspend-resume", "--no-auto-scan",
                                         "--debug", "--log-level=DEBUG"},
                                        true);
    if (pid < 0) {
        error_ = nm_->Error();
        return false;
    }
    if (!WithinLimit([&] { return nm_->NameOwned(kModemManagerName) || !nm_->ProcessRunning(pid); }, kStartLimit) ||
        !nm_->ProcessRunning(pid)) {
        error_ = "ModemManager did not own its name in time";
        return false;
    }
    return true;
}

bool ModemSandbox::StartModem(const Modem& modem) {
    const std::string control = nm_->Folder() + "/modem-control";
    if (mkfifo(control.c_str(), 0600) != 0) {
        error_ = "cannot make the modem's control fifo";
        return false;
    }
    const char* login = modem.login == FarEndLogin::Pap    ? "auth require-pap"
                        : modem.login == FarEndLogin::Chap ? "auth require-chap"
                                                           : "noauth";
    std::vector<std::string> argv = {DIALBRIDGE_VORTAN_MODEM,
                                     "--registration",
                                     modem.registration,
                                     "--dial",
                                     modem.dial,
                                     "--control",
                                     control,
                                     "--operator",
                                     kOperator,
                                     "--far-end",
                                     FarEndCommand(nm_->PeerNamespace(), nm_->Folder() + "/far-end-ppp", login)};
    if (!modem.pin.empty()) {
        argv.insert(argv.end(), {"--pin", modem.pin});
    }
    modemPid_ = nm_->StartProcess("modem", argv, false, master_);
    // Only the simulator holds the master from here: when it goes, the port
    // hangs up.
    close(master_);
    master_ = -1;
    if (modemPid_ < 0) {
        error_ = nm_->Error();
        return false;
    }
    if (!nm_->Run("report the modem's port to ModemManager",
                  {"mmcli", "--report-kernel-event=action=add,name=ttyVRT0,subsystem=tty"})) {
        error_ = nm_->Error();
        return false;
    }
    if (!WithinLimit([&] { return ModemDeviceState() >= kDeviceStateUnavailable; }, kStartLimit)) {
        error_ = "NetworkManager did not get the modem in time";
        return false;
    }
    return true;
}

std::string ModemSandbox::ModemLog() const {
    std::ifstream in(nm_->Folder() + "/modem.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool ModemSandbox::Control(const std::string& command) {
    const int fd = open((nm_->Folder() + "/modem-control").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const std::string line = command + "\n";
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    return written;
}

// ModemManager hears of the removal before the port hangs up. The other
// order lets a connect that is still in its first steps meet the dead port
// before the report comes (a loaded machine, Valgrind): ModemManager fails
// its registration on it, and NetworkManager ends the attempt as
// gsm-registration-timeout before it learns the modem has gone.
bool ModemSandbox::Remove() {
    if (!nm_->Run("report the port's removal to ModemManager",
                  {"mmcli", "--report-kernel-event=action=remove,name=ttyVRT0,subsystem=tty"})) {
        return false;
    }
    return Control("vanish") &&
           WithinLimit([&] { return !nm_->ProcessRunning(modemPid_); }, std::chrono::milliseconds(10s));
}
