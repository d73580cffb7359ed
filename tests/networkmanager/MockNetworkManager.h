// A private D-Bus daemon and a mocked NetworkManager on it, for tests.
//
// PrivateBus starts dbus-daemon with a configuration of its own in a fresh
// temporary folder and points DBUS_SYSTEM_BUS_ADDRESS at it, so that nothing
// in the test process reaches the machine's system bus. MockNetworkManager
// starts the project's dbusmock template on that bus (with the system
// interpreter, which has the dbus and gi modules) and waits, bounded, until
// it owns NetworkManager's bus name. Both fail plainly (Started() false,
// Error() the reason) and end their process on destruction; both processes
// are also killed by the kernel when the test program ends in any other way
// (a crash, a time-out, a kill).
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool Started() const { return pid_ > 0 && !address_.empty(); }
    const std::string& Error() const { return error_; }
    const std::string& Address() const { return address_; }
    const std::string& Folder() const { return folder_; }

private:
    std::string folder_;
    std::string address_;
    std::string error_;
    pid_t pid_ = -1;
};

class MockNetworkManager {
public:
    // How long the mock may take to own its name before it counts as failed.
    static constexpr std::chrono::seconds kStartLimit{30};

    explicit MockNetworkManager(const PrivateBus& bus);
    ~MockNetworkManager();
    MockNetworkManager(const MockNetworkManager&) = delete;
    MockNetworkManager& operator=(const MockNetworkManager&) = delete;

    bool Started() const { return started_; }
    const std::string& Error() const { return error_; }
    // From the start of the process to the name being owned.
    double StartMilliseconds() const { return startMs_; }
    // Every start in this test program, for the closing summary.
    static std::vector<double> StartTimes();

    // Ends the mock process (NetworkManager stops running).
    void Stop();

    // The template's methods; each fails the current test on a D-Bus error.
    std::string AddModem(const std::string& name, const std::string& iface);
    std::string AddEthernet(const std::string& name, const std::string& iface);
    std::string AddProfile(const std::string& id, const std::string& uuid, const std::string& type = "gsm");
    void SetActivationPlan(const std::string& plan, uint32_t reason = 0, const std::string& errorName = "");
    void CompleteActivation();
    void FailActivation(uint32_t reason);
    // The activating connection's device fails with `deviceReason`; the
    // connection ends with reason 3 (device disconnected).
    void FailOnDevice(uint32_t deviceReason);
    void SetDeviceManaged(const std::string& path, bool managed);
    // The device's state and reason change, nothing else.
    void SetDeviceState(const std::string& path, uint32_t state, uint32_t reason);
    void DropConnection(uint32_t reason);
    void RemoveDevice(const std::string& path);
    // A modem whose UDI is `udi`, and a ModemManager modem object at `path`
    // (the mock owns ModemManager's bus name too), whose properties are
    // answered `delayMs` after they are asked for.
    std::string AddModemAt(const std::string& name, const std::string& iface, const std::string& udi);
    void AddModemManagerModem(const std::string& path, const std::string& manufacturer, const std::string& model,
                              uint32_t delayMs = 0);
    // The ModemManager modem at `path` (added before) is registered on the
    // network `operatorCode` ("" for none) and has the SIM `simPath` ("/"
    // for none) of the operator `simOperator`; both codes are answered
    // `delayMs` after they are asked for.
    void SetModemOperator(const std::string& path, const std::string& operatorCode, const std::string& simPath,
                          const std::string& simOperator, uint32_t delayMs = 0);
    // How many property requests ModemManager's objects received.
    int ModemManagerReadCount();
    // The activated connection's device fails with `deviceReason`; the
    // connection ends with reason 3.
    void DropOnDevice(uint32_t deviceReason);
    // Secret agents registered with the agent manager.
    int AgentCount();
    // Agent registrations fail from now on (or again succeed).
    void RefuseAgents(bool refuse);
    // GetSecrets for `connectionPath` sent to the first registered agent by
    // the test itself, not by NetworkManager: the D-Bus error name of the
    // answer, "" for secrets given.
    std::string AskSecretsAsStranger(const std::string& connectionPath);
    // NetworkManager's GetSecrets for `connectionPath` to the first agent:
    // "" when it gave secrets, else the D-Bus error name of its answer.
    // `hints` comma-separated.
    std::string AskSecrets(const std::string& connectionPath, const std::string& setting, const std::string& hints);
    // "setting.key" -> value of the last secrets an agent gave.
    std::map<std::string, std::string> LastSecrets();
    // How often NetworkManager's manager object received `method`.
    int CallCount(const std::string& method);
    // The device argument of the last ActivateConnection ("/": none given).
    std::string LastActivationDevice();
    int ActiveConnectionCount();
    // A gsm profile whose gsm setting has these unsigned values (for
    // instance "password-flags", "pin-flags").
    std::string AddProfileWith(const std::string& id, const std::string& uuid,
                               const std::map<std::string, uint32_t>& gsm);
    // The connections NetworkManager has (its Settings' list).
    int ConnectionCount();
    // "setting.key" -> value of the connection AddAndActivateConnection2
    // added last, and "option.<name>" -> its options' values.
    std::map<std::string, std::string> LastAddedConnection();
    // The settings paths of the connections deleted through their
    // Settings.Connection Delete, in order.
    std::vector<std::string> DeletedConnections();
    // How often NetworkManager asked its agents for secrets (plan "needauth").
    int SecretRequestCount();
    // "hang": DeactivateConnection is never answered; "answer" again.
    void SetDeactivationPlan(const std::string& plan);
    // ActivateConnection of `connectionPath` on `devicePath`, sent by the test
    // itself as another program would: the active connection's path.
    std::string ActivateAsStranger(const std::string& connectionPath, const std::string& devicePath);
    // The State of the active connection at `path` (-1 when there is none).
    int ActiveConnectionState(const std::string& path);
    // Forgets the calls NetworkManager's manager object received so far.
    void ResetCalls();

private:
    GVariant* Call(const char* path, const char* interface, const char* method, GVariant* args);

    GDBusConnection* bus_ = nullptr;
    std::string log_;
    std::string error_;
    pid_t pid_ = -1;
    bool started_ = false;
    double startMs_ = 0;
};

// Bounded wait for a state the library learns of asynchronously from the
// mocked NetworkManager's signals, which the test cannot be told of: polls
// `done` until it holds or `limit` has passed.
template <typename Predicate>
bool Eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
