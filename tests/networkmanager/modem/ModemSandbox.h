// A simulated GSM modem under a real ModemManager and NetworkManager, for
// tests: the NetworkManager sandbox (NmSandbox.h) with, in NetworkManager's
// mount namespace, a tmpfs /dev holding the machine's basic nodes, its
// /dev/pts and the modem's port /dev/ttyVRT0 (the slave of a pty the
// simulator, atmodem/, holds the master of), a tmpfs /sys/class/tty with the
// port's entry, a udev rules folder whose one file marks the port for
// ModemManager, and an /etc/ppp of the sandbox's own. ModemManager
// (--test-no-udev, in NetworkManager's namespaces) runs on the private bus,
// where NmSandbox's PolicyKit stand-in answers it (root) and NetworkManager;
// the port is reported to ModemManager as a kernel event.
//
// The data call's far end is a pppd in the sandbox's peer namespace (its own
// /etc/ppp with the secrets below), started by the simulator on CONNECT;
// it needs a kernel with PPP, which on a machine without it fails at once.
//
// Everything ends with the sandbox, on every path NmSandbox's processes do.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "NmSandbox.h"

class ModemSandbox {
public:
    static constexpr const char* kPort = "ttyVRT0";
    // The mobile-broadband connection of the sandbox (APN "internet").
    static constexpr const char* kMobile = NmSandbox::kMobile;
    // The same with the far end's user name in the connection and the
    // password left to the secret agent (NetworkManager takes only secrets
    // from an agent, so the user name must be the connection's own).
    static constexpr const char* kMobileLogin = "MobileLogin";
    // The far end's account, when it asks for one.
    static constexpr const char* kUser = "dialbridge";
    static constexpr const char* kPassword = "s3cret-vrt";

    // The network the modem registers on (MCC and MNC, also its SIM's): one
    // the provider database (mobile-broadband-provider-info) lists with a
    // single APN, so that a connection with gsm.auto-config gets that APN.
    static constexpr const char* kOperator = "23212";

    enum class FarEndLogin { None, Pap, Chap };
    struct Modem {
        std::string pin;                    // empty: the SIM asks for none
        std::string registration = "home";  // home, searching, denied, idle
        std::string dial = "connect";       // connect, no-carrier, busy, no-dialtone
        FarEndLogin login = FarEndLogin::None;
        // The far end's one account, when it asks for a login.
        std::string user = kUser;
        std::string password = kPassword;
        // The NetworkManager sandbox: its connections (the base four and
        // MobileLogin, or none) with `connections` added, and the session
        // its PolicyKit stand-in answers for.
        bool baseConnections = true;
        std::vector<NmSandbox::Additions::Connection> connections;
        NmSandbox::Session session = NmSandbox::Session::Active;
    };

    // How long ModemManager may take to own its name, and the modem to
    // reach NetworkManager, each.
    static constexpr std::chrono::seconds kStartLimit{30};

    explicit ModemSandbox(const Modem& modem);
    ~ModemSandbox();
    ModemSandbox(const ModemSandbox&) = delete;
    ModemSandbox& operator=(const ModemSandbox&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Error() const { return error_; }
    NmSandbox& Nm() { return *nm_; }

    // NetworkManager's state of the modem's device (NM_DEVICE_STATE_*), -1
    // while it has none.
    int ModemDeviceState() { return nm_->DeviceState(kPort); }

    // The network ends the data call (the far end terminates the link).
    bool HangUp() { return Control("hangup"); }
    // The network drops the registration (a data call ends with it).
    bool Deregister() { return Control("deregister"); }
    // The modem is pulled out: ModemManager is told the port has gone, then
    // the simulator exits.
    bool Remove();

    // The modem's log: each command line heard and each answer.
    std::string ModemLog() const;
    // NetworkManager's log and the others'.
    std::string Log() const { return nm_->Log(); }

private:
    bool Control(const std::string& command);
    bool StartModemManager();
    bool StartModem(const Modem& modem);
    void WriteFarEnd(const Modem& modem);

    std::unique_ptr<NmSandbox> nm_;
    int master_ = -1;  // the port's pty master until the simulator has it
    std::string slave_;
    pid_t modemPid_ = -1;
    std::string error_;
    bool ready_ = false;
};
