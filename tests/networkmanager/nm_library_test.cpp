// The NetworkManager build of the connection library, driven as the module
// drives it, against a mocked NetworkManager on a private bus.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MockNetworkManager.h"
#include "NDISAPI.h"
#include "NdisNmErrors.h"
#include "NmAttemptLimit.h"
#include "NmSecrets.h"

namespace {

using namespace std::chrono_literals;

// NMActiveConnectionStateReason
constexpr uint32_t kReasonUnknown = 0;
constexpr uint32_t kReasonDeviceDisconnected = 3;
constexpr uint32_t kReasonServiceStopped = 4;
constexpr uint32_t kReasonIpConfigInvalid = 5;
constexpr uint32_t kReasonConnectTimeout = 6;
constexpr uint32_t kReasonServiceStartTimeout = 7;
constexpr uint32_t kReasonServiceStartFailed = 8;
constexpr uint32_t kReasonNoSecrets = 9;
constexpr uint32_t kReasonLoginFailed = 10;
constexpr uint32_t kReasonConnectionRemoved = 11;
constexpr uint32_t kReasonDeviceRemoved = 14;
// NMDeviceStateReason
constexpr uint32_t kDeviceNowUnmanaged = 3;
constexpr uint32_t kDeviceIpConfigUnavailable = 5;
constexpr uint32_t kDeviceNoSecrets = 7;
constexpr uint32_t kDeviceDhcpFailed = 17;
constexpr uint32_t kDeviceModemDialTimeout = 26;
constexpr uint32_t kDeviceRemoved = 36;
constexpr uint32_t kDeviceConnectionRemoved = 38;
constexpr uint32_t kDeviceCarrier = 40;
constexpr uint32_t kDevicePppStartFailed = 12;
constexpr uint32_t kDevicePppDisconnect = 13;
constexpr uint32_t kDevicePppFailed = 14;
constexpr uint32_t kDeviceModemBusy = 23;
constexpr uint32_t kDeviceModemNoDialTone = 24;
constexpr uint32_t kDeviceModemNoCarrier = 25;
constexpr uint32_t kDeviceModemDialFailed = 27;
constexpr uint32_t kDeviceModemNotFound = 43;
constexpr uint32_t kDeviceApnFailed = 29;
constexpr uint32_t kDeviceRegistrationNotSearching = 30;
constexpr uint32_t kDeviceRegistrationDenied = 31;
constexpr uint32_t kDeviceRegistrationTimeout = 32;
constexpr uint32_t kDeviceRegistrationFailed = 33;
constexpr uint32_t kDevicePinCheckFailed = 34;
constexpr uint32_t kDeviceSimPinRequired = 46;
constexpr uint32_t kDeviceSimPukRequired = 47;
constexpr uint32_t kDeviceSimPinIncorrect = 59;

// The library's list entries letter for letter: a label with the interface name in brackets. They
// match the devices that SetUp adds, so a change to an interface name there has to be made here
// too.
constexpr const char* kModemA = "Mobile broadband modem (cdc-wdm0)";
constexpr const char* kModemB = "Mobile broadband modem (ttyUSB1)";
constexpr const char* kEthernet = "Ethernet adapter (eth0)";

// What the progress callback received, in order, and on which thread.
struct Progress {
    int32_t progress;
    int32_t error;
    // Compared with the test's own thread, to show that the callback is not run on the caller's.
    std::thread::id thread;
    std::string deviceZero;  // NdisGetDeviceName(0), called from inside the callback
};

// Collects the reports on the library's thread while the test reads them on its own, so each
// access takes mutex_. Entries are only ever appended: an index stays valid for the whole test,
// and counts run on from one connect to the next.
class ProgressLog {
public:
    void Add(Progress p) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(p));
        changed_.notify_all();
    }
    // Waits until the log holds `count` entries in total, not `count` new ones: with one report
    // already in, WaitFor(2) waits for a single further one. Returns at once if the total is
    // already reached, and false if the time-out passes first.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout = 30s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return entries_.size() >= count; });
    }
    // Hands out a copy, so that the caller can index it without the lock while the library's
    // thread may still append.
    std::vector<Progress> Entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Progress> entries_;
};

// Global because OnProgress is a plain function pointer with no object of the test's behind it. It
// has to be set before a connect and stay valid until NdisDestroyInstance has returned, since
// OnProgress uses it without a check.
ProgressLog* g_log = nullptr;
// Read on the library's thread without a lock, so it may change only while no callback can be
// running: before a connect, or after the instance is destroyed.
std::function<void()> g_inCallback;  // set by a test before it connects

void CALLBACK OnProgress(uint32_t, int32_t progress, int32_t error) {
    // The entry is logged before the hook runs. A test whose hook blocks can therefore still see
    // the report through WaitFor, and knows then that the callback has been entered.
    g_log->Add(Progress{progress, error, std::this_thread::get_id(), NdisGetDeviceName(0)});
    if (g_inCallback) {
        g_inCallback();
    }
}

// A profile's texts and options, in the block's layout.
struct Texts {
    std::string name = {};      // text1
    std::string user = {};      // text2
    std::string password = {};  // text3
    std::string pin = {};       // text4
    std::string number = {};    // text5
    std::string apn = {};       // text6
    uint32_t options = 0;
};

NdisConnectParams BlockOf(const Texts& texts) {
    NdisConnectParams params{};
    const auto put = [](char* field, const std::string& text) {
        std::memcpy(field, text.data(), std::min(text.size(), NdisConnectParams::kMaxTextBytes));
    };
    put(params.text1, texts.name);
    put(params.text2, texts.user);
    put(params.text3, texts.password);
    put(params.text4, texts.pin);
    put(params.text5, texts.number);
    put(params.text6, texts.apn);
    params.options = texts.options;
    return params;
}

NdisConnectParams Block(const std::string& text1, const std::string& user = "", const std::string& password = "",
                        const std::string& pin = "") {
    return BlockOf(Texts{text1, user, password, pin});
}

int32_t ConnectWith(const Texts& texts) {
    NdisConnectParams params = BlockOf(texts);
    return NdisConnect(&params, &OnProgress);
}

// Returns only NetworkManager's acceptance or the library's refusal: 0 means that the attempt has
// begun, and its outcome arrives later through OnProgress. Tests therefore follow a 0 with
// log_.WaitFor.
int32_t ConnectTo(const std::string& profile) {
    NdisConnectParams params = Block(profile);
    return NdisConnect(&params, &OnProgress);
}

// A walk through the device list, bounded: the mock never has this many.
std::vector<std::string> DeviceNames() {
    constexpr int32_t kLimit = 64;
    std::vector<std::string> names;
    // Starting at index 0 matters: that call makes the library take the current list for this
    // thread's walk, and the later indexes read the same one.
    for (int32_t i = 0; i < kLimit; ++i) {
        const char* name = NdisGetDeviceName(i);
        if (name == nullptr || *name == '\0') {
            return names;
        }
        names.emplace_back(name);
    }
    // Fails the test without ending it; the caller still gets the 64 names read so far.
    ADD_FAILURE() << "the device list did not end within " << kLimit << " names";
    return names;
}

// The names another thread's walk finds now (a walk of the current list).
std::vector<std::string> DeviceNamesElsewhere() {
    // The walk runs on a thread of its own because asking for index 0 here would restart the
    // calling thread's walk. get() waits for the result, so the call is synchronous.
    return std::async(std::launch::async, [] { return DeviceNames(); }).get();
}

// Reads the name of each thread of this process from /proc/self/task/<id>/comm. If the folder
// cannot be opened the result is empty, which LibraryThreadsRunning reads as no library thread.
std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            // Skips the "." and ".." entries, which are no threads.
            if (entry->d_name[0] == '.') {
                continue;
            }
            // A thread may end between the listing and this read. The open or the read then fails,
            // and an empty name is stored, which matches no prefix.
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            names.push_back(name);
        }
        closedir(tasks);
    }
    return names;
}

bool LibraryThreadsRunning() {
    for (const std::string& name : ThreadNames()) {
        // A prefix test: rfind with position 0 can match at the start only, so "ndisnm-x" counts
        // and "x-ndisnm-" does not.
        if (name.rfind("ndisnm-", 0) == 0) {
            return true;
        }
    }
    return false;
}

// A private bus with the mock on it: two modems and one Ethernet device, a
// mobile profile "Mobile Internet" and an Ethernet profile "Office".
class NmLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_log = &log_;
        g_inCallback = nullptr;
        ASSERT_TRUE(bus_.Started()) << bus_.Error();
        mock_ = std::make_unique<MockNetworkManager>(bus_);
        ASSERT_TRUE(mock_->Started()) << mock_->Error();
        ethernet_ = mock_->AddEthernet("eth0", "eth0");
        modemB_ = mock_->AddModem("ttyUSB1", "ttyUSB1");
        modemA_ = mock_->AddModem("cdc-wdm0", "cdc-wdm0");
        mobileProfile_ = mock_->AddProfile("Mobile Internet", "6b9d3c1e-0c55-4f0b-9a52-5f0f2c8d1a11");
        mock_->AddProfile("Office", "0f9d4a7e-3d1b-4c8e-8e55-1b2b3c4d5e6f", "802-3-ethernet");
    }

    void TearDown() override {
        // Has to come first: it returns only once a running callback has finished, so the hook,
        // the mock and the log pointer can be taken away after it without a callback still using
        // them.
        NdisDestroyInstance();
        g_inCallback = nullptr;
        mock_.reset();
        g_log = nullptr;
    }

    PrivateBus bus_;
    std::unique_ptr<MockNetworkManager> mock_;
    ProgressLog log_;
    std::string ethernet_, modemA_, modemB_;
    std::string mobileProfile_;  // the settings path of "Mobile Internet"
};

TEST_F(NmLibraryTest, DeviceListPutsModemsFirstInStableOrderAndEndsWithEmptyNames) {
    const std::vector<std::string> expected = {"Mobile broadband modem (cdc-wdm0)", "Mobile broadband modem (ttyUSB1)",
                                               "Ethernet adapter (eth0)"};
    EXPECT_EQ(DeviceNames(), expected);
    EXPECT_EQ(DeviceNames(), expected);
    // The first index past the three devices, one far beyond and a negative one: each gives an
    // empty string, not null, so a caller can walk until the name is empty.
    for (int32_t index : {3, 100, -1}) {
        const char* name = NdisGetDeviceName(index);
        ASSERT_NE(name, nullptr) << index;
        EXPECT_STREQ(name, "") << index;
    }
}

TEST_F(NmLibraryTest, DeviceListIsSafeFromSeveralThreadsAtOnce) {
    const std::vector<std::string> expected = DeviceNames();
    ASSERT_EQ(expected.size(), 3U);
    // The threads only count differences, and the test's thread judges the total after joining
    // them. Four threads with 20 rounds each make 80 walks at the same time, each of which has to
    // see the full list.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                if (DeviceNames() != expected) {
                    ++mismatches;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(NmLibraryTest, RemovedDeviceLeavesTheList) {
    mock_->RemoveDevice(modemB_);
    // The removal reaches the library as a signal, some time after RemoveDevice returns, so the
    // exact comparison waits until the shorter list is there.
    EXPECT_TRUE(Eventually([] { return DeviceNames().size() == 2; }));
    const std::vector<std::string> expected = {"Mobile broadband modem (cdc-wdm0)", "Ethernet adapter (eth0)"};
    EXPECT_EQ(DeviceNames(), expected);
}

TEST_F(NmLibraryTest, ConnectByIdOrUuidReportsConnectedOnAThreadOfTheLibrary) {
    for (const char* profile : {"Mobile Internet", "6b9d3c1e-0c55-4f0b-9a52-5f0f2c8d1a11"}) {
        SCOPED_TRACE(profile);
        // The log is not emptied between the two rounds, so each waits for one entry more than it
        // found.
        const size_t before = log_.Entries().size();
        ASSERT_EQ(ConnectTo(profile), 0);
        ASSERT_TRUE(log_.WaitFor(before + 1));
        const Progress p = log_.Entries().back();
        EXPECT_EQ(p.progress, 1);
        EXPECT_EQ(p.error, 0);
        EXPECT_NE(p.thread, std::this_thread::get_id());
        EXPECT_EQ(p.deviceZero, "Mobile broadband modem (cdc-wdm0)");  // the library may be called from inside
        EXPECT_EQ(NdisGetConnState(), 1);
        EXPECT_EQ(NdisDisconnect(), 0);
        // Only "not connected" is asked for: the disconnect may still be under way in
        // NetworkManager when the state is read.
        EXPECT_NE(NdisGetConnState(), 1);
    }
}

TEST_F(NmLibraryTest, SelectedDeviceCarriesTheAttempt) {
    DeviceNames();
    EXPECT_EQ(NdisSelectDevice("Mobile broadband modem (ttyUSB1)"), 0);
    EXPECT_EQ(NdisSelectDevice("No such device"), NdisNmError::kNoDevice);
    // Selected again because the failed selection above has cleared the earlier one; without this
    // the connect would leave the choice of device to NetworkManager.
    EXPECT_EQ(NdisSelectDevice("Mobile broadband modem (ttyUSB1)"), 0);
    ASSERT_EQ(ConnectTo("Mobile Internet"), 0);
    ASSERT_TRUE(log_.WaitFor(1));
    // The selected device is no longer managed, then gone, before the next
    // attempt: no device, without asking NetworkManager.
    mock_->SetDeviceManaged(modemB_, false);
    EXPECT_TRUE(Eventually([] { return DeviceNames().size() == 2; }));
    // Taken before the two refused attempts; the equal count at the end proves that neither of
    // them sent a request.
    const int activations = mock_->CallCount("ActivateConnection");
    EXPECT_EQ(ConnectTo("Mobile Internet"), NdisNmError::kNoDevice);
    mock_->RemoveDevice(modemB_);
    EXPECT_EQ(ConnectTo("Mobile Internet"), NdisNmError::kNoDevice);
    EXPECT_EQ(mock_->CallCount("ActivateConnection"), activations);
}

TEST_F(NmLibraryTest, RefusedRequestsGiveTheirCodes) {
    struct Case {
        const char* what;
        std::string profile;
        const char* errorName;  // null: the mock accepts
        int32_t code;
    };
    const std::vector<Case> cases = {
        {"permission denied", "Mobile Internet", "org.freedesktop.NetworkManager.PermissionDenied",
         NdisNmError::kRefused},
        {"no suitable device", "Mobile Internet", "org.freedesktop.NetworkManager.UnknownDevice",
         NdisNmError::kNoDevice},
        {"connection not available", "Office", "org.freedesktop.NetworkManager.ConnectionNotAvailable",
         NdisNmError::kNoDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mock_->SetActivationPlan(c.errorName != nullptr ? "refuse" : "activate", 0, c.errorName ? c.errorName : "");
        EXPECT_EQ(ConnectTo(c.profile), c.code);
    }
    EXPECT_TRUE(log_.Entries().empty());
    EXPECT_NE(NdisGetConnState(), 1);
}

// Every reason the library maps: the connection's own, and where that is
// only "the device disconnected", the device's reason, as NetworkManager
// gives them for a DHCP that never answers or a device that goes away.
TEST_F(NmLibraryTest, FailedActivationReportsACodeForEveryReason) {
    enum class End { Connection, Device, Removal };
    struct Case {
        End end;
        uint32_t reason;
        int32_t code;
    };
    const std::vector<Case> cases = {
        {End::Connection, kReasonUnknown, NdisNmError::kFailed},
        {End::Connection, kReasonServiceStartFailed, NdisNmError::kFailed},
        {End::Connection, kReasonServiceStopped, NdisNmError::kFailed},
        {End::Connection, kReasonDeviceDisconnected, NdisNmError::kDeviceDisconnected},
        {End::Connection, kReasonNoSecrets, NdisNmError::kAuthentication},
        {End::Connection, kReasonLoginFailed, NdisNmError::kAuthentication},
        {End::Connection, kReasonConnectTimeout, NdisNmError::kSetupTimedOut},
        {End::Connection, kReasonServiceStartTimeout, NdisNmError::kSetupTimedOut},
        {End::Connection, kReasonIpConfigInvalid, NdisNmError::kIpConfig},
        {End::Connection, kReasonConnectionRemoved, NdisNmError::kProfileRemoved},
        {End::Connection, kReasonDeviceRemoved, NdisNmError::kDeviceRemoved},
        {End::Device, kDeviceIpConfigUnavailable, NdisNmError::kIpConfig},
        {End::Device, kDeviceDhcpFailed, NdisNmError::kIpConfig},
        {End::Device, kDeviceNowUnmanaged, NdisNmError::kDeviceRemoved},
        {End::Device, kDeviceRemoved, NdisNmError::kDeviceRemoved},
        {End::Device, kDeviceNoSecrets, NdisNmError::kAuthentication},
        {End::Device, kDeviceModemDialTimeout, NdisNmError::kSetupTimedOut},
        {End::Device, kDeviceConnectionRemoved, NdisNmError::kProfileRemoved},
        {End::Device, kDeviceCarrier, NdisNmError::kDeviceDisconnected},
        // A modem's own reasons: none is the 61 of a disconnection.
        {End::Device, kDeviceModemNoCarrier, NdisNmError::kNoCarrier},
        {End::Device, kDeviceModemBusy, NdisNmError::kBusy},
        {End::Device, kDeviceModemNoDialTone, NdisNmError::kNoDialTone},
        {End::Device, kDeviceModemDialFailed, NdisNmError::kFailed},
        {End::Device, kDeviceApnFailed, NdisNmError::kNotRegistered},
        {End::Device, kDeviceRegistrationNotSearching, NdisNmError::kNotRegistered},
        {End::Device, kDeviceRegistrationDenied, NdisNmError::kNotRegistered},
        {End::Device, kDeviceRegistrationTimeout, NdisNmError::kNotRegistered},
        {End::Device, kDeviceRegistrationFailed, NdisNmError::kNotRegistered},
        {End::Device, kDeviceSimPinRequired, NdisNmError::kAuthentication},
        {End::Device, kDeviceSimPukRequired, NdisNmError::kAuthentication},
        {End::Device, kDeviceSimPinIncorrect, NdisNmError::kAuthentication},
        {End::Device, kDevicePinCheckFailed, NdisNmError::kAuthentication},
        {End::Device, kDevicePppStartFailed, NdisNmError::kPppFailed},
        {End::Device, kDevicePppFailed, NdisNmError::kPppFailed},
        {End::Device, kDevicePppDisconnect, NdisNmError::kAuthentication},  // before the link was up: the login
        {End::Removal, 0, NdisNmError::kDeviceRemoved},
    };
    mock_->SetActivationPlan("hold");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i << ", reason " << c.reason);
        ASSERT_EQ(ConnectTo("Mobile Internet"), 0);
        switch (c.end) {
            case End::Connection:
                mock_->FailActivation(c.reason);
                break;
            case End::Device:
                mock_->FailOnDevice(c.reason);
                break;
            case End::Removal:
                mock_->RemoveDevice(modemB_);  // the device NetworkManager chose
                break;
        }
        ASSERT_TRUE(log_.WaitFor(i + 1));
        const Progress p = log_.Entries()[i];
        EXPECT_EQ(p.progress, 0);
        EXPECT_EQ(p.error, c.code);
        EXPECT_NE(NdisGetConnState(), 1);
    }
}

// A device on its way out may fail something first (ModemManager loses the
// modem, a registration meets a dead port): its removal decides the code.
TEST_F(NmLibraryTest, RemovalDecidesOverWhatFailedOnTheDevicesWayOut) {
    struct Case {
        uint32_t state;  // NMDeviceState
        uint32_t reason;
    };
    const std::vector<Case> cases = {
        {20, kDeviceModemNotFound},         // unavailable
        {120, kDeviceRegistrationTimeout},  // failed
        {30, kDeviceModemNoCarrier},        // disconnected
    };
    mock_->SetActivationPlan("hold");
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ", reason " << cases[i].reason);
        const std::string iface = "ttyACM" + std::to_string(i);
        const std::string modem = mock_->AddModem(iface, iface);
        const std::string name = "Mobile broadband modem (" + iface + ")";
        ASSERT_TRUE(Eventually([&] { return NdisSelectDevice(name.c_str()) == 0; }));
        ASSERT_EQ(ConnectTo("Mobile Internet"), 0);
        mock_->SetDeviceState(modem, cases[i].state, cases[i].reason);
        mock_->RemoveDevice(modem);
        ASSERT_TRUE(log_.WaitFor(i + 1));
        EXPECT_EQ(log_.Entries()[i].progress, 0);
        EXPECT_EQ(log_.Entries()[i].error, NdisNmError::kDeviceRemoved);
    }
}

// A PPP hang-up once connected is a drop, as any end of a live connection.
TEST_F(NmLibraryTest, PppDisconnectOnceConnectedIsADropThatSetsTheEvent) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(NdisConnectionNotification(event, 2), 0);
    ASSERT_EQ(ConnectTo("Mobile Internet"), 0);
    ASSERT_TRUE(log_.WaitFor(1));
    mock_->DropOnDevice(kDevicePppDisconnect);
    EXPECT_EQ(WaitForSingleObject(event, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(NdisGetConnState(), 0);
    EXPECT_EQ(log_.Entries().size(), 1U);  // no failure report after the connected one
    CloseHandle(event);
}

// Where libnm has no maker or model for a modem, ModemManager's modem object
// at the device's UDI names it, cleaned (a modem may answer anything); where
// ModemManager has none, the kind does. The first walk of a new instance
// already has the names.
TEST_F(NmLibraryTest, ModemsAreNamedByModemManagerWhereLibnmHasNoName) {
    mock_->AddModemManagerModem("/org/freedesktop/ModemManager1/Modem/0", "VORTAN", "VRT-1");
    mock_->AddModemAt("ttyVRT0", "ttyVRT0", "/org/freedesktop/ModemManager1/Modem/0");
    mock_->AddModemManagerModem("/org/freedesktop/ModemManager1/Modem/2", "VOR\nTAN\tX\x1B[31mY", "VRT\x07-1");
    mock_->AddModemAt("ttyVRT2", "ttyVRT2", "/org/freedesktop/ModemManager1/Modem/2");
    mock_->AddModemAt("ttyX", "ttyX", "/org/freedesktop/ModemManager1/Modem/9");  // no such object
    const std::vector<std::string> expected = {
        kModemA,  kModemB, "VORTAN VRT-1 (ttyVRT0)", "VOR TAN XY VRT -1 (ttyVRT2)", "Mobile broadband modem (ttyX)",
        kEthernet};
    EXPECT_EQ(DeviceNames(), expected);
    // A modem that comes later joins the list by its name, also when
    // ModemManager takes a while to answer.
    mock_->AddModemManagerModem("/org/freedesktop/ModemManager1/Modem/1", "VORTAN", "VRT-2", 500);
    mock_->AddModemAt("ttyVRT1", "ttyVRT1", "/org/freedesktop/ModemManager1/Modem/1");
    ASSERT_TRUE(Eventually([] { return DeviceNamesElsewhere().size() == 7; }));
    EXPECT_EQ(DeviceNames().at(3), "VORTAN VRT-2 (ttyVRT1)");
}

// ModemManager slow to answer, within the wait: the first list of a new
// instance is given out only once the name is in it, never with a stand-in.
TEST_F(NmLibraryTest, FirstListWaitsForModemManagersLateAnswer) {
    mock_->AddModemManagerModem("/org/freedesktop/ModemManager1/Modem/0", "VORTAN", "VRT-1", 1000);
    mock_->AddModemAt("ttyVRT0", "ttyVRT0", "/org/freedesktop/ModemManager1/Modem/0");
    const std::vector<std::string> expected = {kModemA, kModemB, "VORTAN VRT-1 (ttyVRT0)", kEthernet};
    EXPECT_EQ(DeviceNames(), expected);
}

// A modem whose name is not read within the wait is listed by its kind,
// and by its name from the first walk after ModemManager has answered; one
// whose read failed (its modem object not there yet) is read again when a
// later walk finds it a stand-in.
TEST_F(NmLibraryTest, StandInNamesAreReplacedOnceModemManagerAnswers) {
    mock_->AddModemManagerModem("/org/freedesktop/ModemManager1/Modem/0", "VORTAN", "VRT-1", 4000);
    mock_->AddModemAt("ttyVRT0", "ttyVRT0", "/org/freedesktop/ModemManager1/Modem/0");
    mock_->AddModemAt("ttyVRT1", "ttyVRT1", "/org/freedesktop/ModemManager1/Modem/1");
    const std::vector<std::string> first = {kModemA, kModemB, "Mobile broadband modem (ttyVRT0)",
                                            "Mobile broadband modem (ttyVRT1)", kEthernet};
    ASSERT_EQ(DeviceNames(), first);
    const auto named = [](const char* name) {
        return Eventually([&] {
            const std::vector<std::string> names = DeviceNames();
            return std::find(names.begin(), names.end(), name) != names.end();
        });
    };
    ASSERT_TRUE(named("VORTAN VRT-1 (ttyVRT0)"));
    EXPECT_STREQ(NdisGetDeviceName(3), "Mobile broadband modem (ttyVRT1)");
    // The other's object comes now: nothing in the list changes, a later
    // walk has it read again.
    mock_->AddModemManagerModem("/org/freedesktop/ModemManager1/Modem/1", "VORTAN", "VRT-2");
    ASSERT_TRUE(named("VORTAN VRT-2 (ttyVRT1)"));
    EXPECT_EQ(NdisSelectDevice("VORTAN VRT-2 (ttyVRT1)"), 0);
}

TEST_F(NmLibraryTest, ModemNamedByModemManagerIsListedFirstAndCarriesTheAttempt) {
    mock_->RemoveDevice(modemA_);
    mock_->RemoveDevice(modemB_);
    mock_->AddModemManagerModem("/org/freedesktop/ModemManager1/Modem/0", "VORTAN", "VRT-1");
    const std::string vortan = mock_->AddModemAt("ttyVRT0", "ttyVRT0", "/org/freedesktop/ModemManager1/Modem/0");
    const std::vector<std::string> expected = {"VORTAN VRT-1 (ttyVRT0)", kEthernet};
    ASSERT_EQ(DeviceNames(), expected);
    ASSERT_EQ(NdisSelectDevice("VORTAN VRT-1 (ttyVRT0)"), 0);
    ASSERT_EQ(ConnectTo("Mobile Internet"), 0);
    EXPECT_EQ(mock_->LastActivationDevice(), vortan);
    ASSERT_TRUE(log_.WaitFor(1));
    EXPECT_EQ(log_.Entries()[0].progress, 1);
}

// Sets DIALBRIDGE_NM_ATTEMPT_LIMIT for one test.
class AttemptLimit {
public:
    explicit AttemptLimit(const char* value) { setenv("DIALBRIDGE_NM_ATTEMPT_LIMIT", value, 1); }
    ~AttemptLimit() { unsetenv("DIALBRIDGE_NM_ATTEMPT_LIMIT"); }
    AttemptLimit(const AttemptLimit&) = delete;
    AttemptLimit& operator=(const AttemptLimit&) = delete;
};

// NetworkManager may wait for ever (no network, nobody to give a secret):
// the attempt bound ends the attempt with 63 and ends it in NetworkManager.
TEST_F(NmLibraryTest, AttemptBoundEndsAnAttemptThatNeverEndsWith63) {
    AttemptLimit limit("1");
    mock_->SetActivationPlan("hold");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(ConnectTo("Mobile Internet"), 0);
    ASSERT_TRUE(log_.WaitFor(1, 20s));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 10s);
    EXPECT_EQ(log_.Entries()[0].progress, 0);
    EXPECT_EQ(log_.Entries()[0].error, NdisNmError::kSetupTimedOut);
    EXPECT_TRUE(Eventually(
        [&] { return mock_->CallCount("DeactivateConnection") == 1 && mock_->ActiveConnectionCount() == 0; }));
    EXPECT_EQ(NdisGetConnState(), 0);
    // The next attempt has a bound of its own; a connected one ends it.
    mock_->SetActivationPlan("activate");
    ASSERT_EQ(ConnectTo("Mobile Internet"), 0);
    ASSERT_TRUE(log_.WaitFor(2));
    std::this_thread::sleep_for(1500ms);  // past the bound: nothing more comes
    EXPECT_EQ(log_.Entries().size(), 2U);
    EXPECT_EQ(NdisGetConnState(), 1);
}

// A limit out of 1..600 or not a whole number is ignored: the default holds.
TEST_F(NmLibraryTest, AttemptLimitOutOfRangeIsIgnored) {
    mock_->SetActivationPlan("hold");
    for (const char* value : {"0", "601", "1.5", "x"}) {
        SCOPED_TRACE(value);
        AttemptLimit limit(value);
        ASSERT_EQ(ConnectTo("Mobile Internet"), 0);
        std::this_thread::sleep_for(1200ms);
        EXPECT_TRUE(log_.Entries().empty());
        EXPECT_EQ(NdisCancelConnect(), 0);
    }
}

// NetworkManager asks the library's agent for the gsm secrets of the
// attempt's connection, with the first one it still needs as the hint, and
// keeps an agent-owned secret only from the last answer. One answer gives
// every secret of the profile that NetworkManager keeps nowhere (flags 1
// agent-owned, 2 not saved; the library's own connection has 1). Asked again
// for the password, as NetworkManager asks when pppd starts, it answers
// again. A secret that cannot be given, one asked for anew (REQUEST_NEW:
// NetworkManager found it wrong), a PIN asked twice, and a request past the
// attempt's few answers are "no secrets" and 62 at once: NetworkManager
// itself would wait on, and the library ends the activation.
TEST_F(NmLibraryTest, SecretAgentGivesEverySecretInOneAnswerOr62AtOnce) {
    constexpr uint32_t kAgentOwned = 1;
    constexpr uint32_t kNotSaved = 2;
    mock_->AddProfileWith("Agent Owned", "8f4e2b1c-5a6d-4e7f-9a0b-1c2d3e4f5a6b", {{"pin-flags", kAgentOwned}});
    mock_->AddProfileWith("Not Saved", "9a5f3c2d-6b7e-4f8a-8b1c-2d3e4f5a6b7c",
                          {{"password-flags", kNotSaved}, {"pin-flags", kNotSaved}});
    using Given = std::map<std::string, std::string>;
    const Given both = {{"gsm.password", "secret"}, {"gsm.pin", "1234"}};
    struct Case {
        const char* what;
        std::string connection;  // an existing connection's id, or a name that makes the library build one
        const char* needed;      // what NetworkManager needs, in its order
        uint32_t then;           // what NetworkManager does once given (below)
        const char* password;
        const char* pin;
        Given given;   // empty: no secrets, 62
        int requests;  // NetworkManager's requests for secrets
    };
    // The mock's plan "needauth": what follows the answer that covers the needs.
    constexpr uint32_t kActivate = 0;
    constexpr uint32_t kWrong = 1;  // the needs asked again with REQUEST_NEW
    constexpr uint32_t kPpp = 2;    // the password asked again without it (pppd starts), then activated
    constexpr uint32_t kLoop = 3;   // the needs asked again without it, for ever
    const Given password = {{"gsm.password", "secret"}};
    const std::vector<Case> cases = {
        {"built, the PIN", "Dial-up", "pin", kActivate, "", "1234", {{"gsm.pin", "1234"}}, 1},
        {"built, the password", "Dial-up", "password", kActivate, "secret", "", password, 1},
        {"built, both in one answer", "Dial-up", "password,pin", kActivate, "secret", "1234", both, 1},
        {"built, a PIN the profile lacks", "Dial-up", "pin", kActivate, "secret", "", {}, 1},
        {"built, the password asked again as pppd starts", "Dial-up", "password", kPpp, "secret", "", password, 2},
        {"built, both, the password asked again", "Dial-up", "password,pin", kPpp, "secret", "1234", both, 2},
        {"built, a PIN asked anew: it was wrong", "Dial-up", "pin", kWrong, "", "1234", {}, 2},
        {"built, a password asked anew: it was wrong", "Dial-up", "password", kWrong, "secret", "", {}, 2},
        {"built, a PIN asked twice", "Dial-up", "pin", kLoop, "", "1234", {}, 2},
        {"built, asked for ever: four answers at most", "Dial-up", "password", kLoop, "secret", "", {}, 5},
        {"existing, agent-owned", "Agent Owned", "pin", kActivate, "", "1234", {{"gsm.pin", "1234"}}, 1},
        {"existing, not saved", "Not Saved", "password,pin", kActivate, "secret", "1234", both, 1},
        {"existing, system-owned: it would be stored", "Mobile Internet", "pin", kActivate, "", "1234", {}, 1},
    };
    AttemptLimit limit("10");             // a request that loops ends here, not in 120 s
    ASSERT_EQ(DeviceNames().size(), 3U);  // the client, then the agent with it
    ASSERT_TRUE(Eventually([&] { return mock_->AgentCount() == 1; }));
    const int connections = mock_->ConnectionCount();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        mock_->SetActivationPlan("needauth", c.then, c.needed);
        const int requests = mock_->SecretRequestCount();
        const int deactivations = mock_->CallCount("DeactivateConnection");
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(ConnectWith(Texts{.name = c.connection, .password = c.password, .pin = c.pin}), 0);
        ASSERT_TRUE(log_.WaitFor(i + 1));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        const Progress p = log_.Entries()[i];
        EXPECT_EQ(mock_->SecretRequestCount() - requests, c.requests);
        if (c.given.empty()) {
            EXPECT_EQ(p.progress, 0);
            EXPECT_EQ(p.error, NdisNmError::kAuthentication);
            // The library ends the activation (the mock would wait for ever),
            // right after its report.
            EXPECT_TRUE(Eventually([&] { return mock_->CallCount("DeactivateConnection") == deactivations + 1; }));
        } else {
            EXPECT_EQ(p.progress, 1);
            EXPECT_EQ(p.error, 0);
            EXPECT_EQ(mock_->LastSecrets(), c.given);
            EXPECT_EQ(NdisDisconnect(), 0);
        }
        EXPECT_TRUE(Eventually([&] { return mock_->ActiveConnectionCount() == 0; }));
        EXPECT_TRUE(Eventually([&] { return mock_->ConnectionCount() == connections; }));
    }
}

// With no agent of the library registered, NetworkManager's wait for a
// secret has nobody to end it: 62 at once, the attempt ended in
// NetworkManager; also when the device already waits as NetworkManager's
// answer to the request arrives.
TEST_F(NmLibraryTest, NeedAuthWithoutTheLibrarysAgentFailsWith62AtOnce) {
    AttemptLimit limit("10");  // a missed wait ends here, not in 120 s
    mock_->RefuseAgents(true);
    const int connections = mock_->ConnectionCount();
    for (const char* plan : {"needauth", "needauth-early"}) {
        SCOPED_TRACE(plan);
        mock_->SetActivationPlan(plan, 0, "pin");
        const size_t before = log_.Entries().size();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(ConnectWith(Texts{.name = "Dial-up", .pin = "1234"}), 0);
        ASSERT_TRUE(log_.WaitFor(before + 1, 20s));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_EQ(mock_->AgentCount(), 0);
        EXPECT_EQ(log_.Entries()[before].progress, 0);
        EXPECT_EQ(log_.Entries()[before].error, NdisNmError::kAuthentication);
        EXPECT_TRUE(Eventually([&] { return mock_->ActiveConnectionCount() == 0; }));
        EXPECT_TRUE(Eventually([&] { return mock_->ConnectionCount() == connections; }));
    }
}

// The agent answers NetworkManager only, for the attempt's connection only,
// for the gsm setting only, and only while the attempt is being made: not
// once it is up, nor once cancelled (asked then for the first time, so that
// no "already given" answers in its place). Nothing of the secrets reaches
// the process's output.
TEST_F(NmLibraryTest, SecretAgentAnswersOnlyForTheAttemptInFlight) {
    const std::string office = mock_->AddProfile("Office 2", "5d1c2b3a-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "gsm");
    const std::string mobile =
        mock_->AddProfileWith("Mobile Agent", "7c3b2a1d-9e8f-4a6b-8c7d-0e1f2a3b4c5d", {{"pin-flags", 1}});
    ASSERT_EQ(DeviceNames().size(), 3U);
    ASSERT_TRUE(Eventually([&] { return mock_->AgentCount() == 1; }));
    const std::string noSecrets = "org.freedesktop.NetworkManager.SecretAgent.NoSecrets";
    enum class Round { InFlight, Connected, Cancelled };
    for (const Round round : {Round::InFlight, Round::Connected, Round::Cancelled}) {
        SCOPED_TRACE(static_cast<int>(round));
        mock_->SetActivationPlan("hold");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        NdisConnectParams params = Block("Mobile Agent", "dialuser", "pa55word", "4321");
        const int32_t connected = NdisConnect(&params, &OnProgress);
        const std::string otherConnection = mock_->AskSecrets(office, "gsm", "pin");
        const std::string stranger = mock_->AskSecretsAsStranger(mobile);
        const std::string otherSetting = mock_->AskSecrets(mobile, "ppp", "");
        std::string ours;
        if (round == Round::InFlight) {
            ours = mock_->AskSecrets(mobile, "gsm", "pin");
            EXPECT_EQ(mock_->LastSecrets(), (std::map<std::string, std::string>{{"gsm.pin", "4321"}}));
        } else if (round == Round::Connected) {
            mock_->CompleteActivation();
            EXPECT_TRUE(log_.WaitFor(1));
            ours = mock_->AskSecrets(mobile, "gsm", "pin");
        } else {
            EXPECT_EQ(NdisCancelConnect(), 0);
            ours = mock_->AskSecrets(mobile, "gsm", "pin");
        }
        const std::string output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        ASSERT_EQ(connected, 0);
        EXPECT_EQ(otherConnection, noSecrets);
        EXPECT_NE(stranger, "");
        EXPECT_EQ(otherSetting, noSecrets) << "another setting's request was given the profile's secrets";
        EXPECT_EQ(ours, round == Round::InFlight ? "" : noSecrets);
        for (const char* secret : {"dialuser", "pa55word", "4321"}) {
            EXPECT_EQ(output.find(secret), std::string::npos) << secret;
        }
        if (round == Round::Cancelled) {
            EXPECT_TRUE(Eventually([&] { return mock_->ActiveConnectionCount() == 0; }));
        } else {
            EXPECT_EQ(NdisDisconnect(), 0);
        }
        EXPECT_TRUE(Eventually([&] { return mock_->ActiveConnectionCount() == 0; }));
    }
    ASSERT_EQ(log_.Entries().size(), 1U);  // the connected one only
    EXPECT_EQ(log_.Entries()[0].progress, 1);
}

// The library's copies of the secrets are zeroed, not only let go: every
// byte the text held, after a wipe, a replacement and a copy's end.
TEST(NmSecretText, WipeZeroesEveryByteTheTextHeld) {
    const auto zeroed = [](const char* data, size_t size) {
        return std::all_of(data, data + size, [](char c) { return c == '\0'; });
    };
    const std::string longText(300, 'k');  // on the heap, not in the string itself
    for (const std::string& text : {std::string("1234"), longText}) {
        ndisnm::SecretText secret(text);
        const char* data = secret.Text().data();
        secret.Wipe();
        EXPECT_TRUE(zeroed(data, text.size()));
        EXPECT_TRUE(secret.Empty());
    }
    ndisnm::SecretText replaced(longText);
    const char* before = replaced.Text().data();
    replaced = ndisnm::SecretText("1");
    // The assignment reuses the buffer: the old text is gone from it.
    EXPECT_EQ(std::count(before, before + longText.size(), 'k'), 0);
}

TEST_F(NmLibraryTest, DestroyDuringAnAttemptEndsItInNetworkManager) {
    mock_->SetActivationPlan("hold");
    ASSERT_EQ(ConnectTo("Mobile Internet"), 0);
    NdisDestroyInstance();
    EXPECT_EQ(mock_->CallCount("DeactivateConnection"), 1);
    EXPECT_TRUE(Eventually([&] { return mock_->ActiveConnectionCount() == 0; }));
    EXPECT_TRUE(log_.Entries().empty());
}

TEST_F(NmLibraryTest, HeldActivationReportsInOrderOnceNetworkManagerCompletesIt) {
    mock_->SetActivationPlan("hold");
    ASSERT_EQ(ConnectTo("Mobile Internet"), 0);
    EXPECT_NE(NdisGetConnState(), 1);  // still activating
    mock_->CompleteActivation();
    ASSERT_TRUE(log_.WaitFor(1));
    EXPECT_EQ(log_.Entries()[0].progress, 1);
    EXPECT_EQ(NdisGetConnState(), 1);
}

TEST_F(NmLibraryTest, DropSetsTheRegisteredEventButADeliberateDisconnectDoesNot) {
    // Manual-reset and not set at first. Once set it stays so, and a wait with time 0 can look at
    // it without clearing it.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_EQ(NdisConnectionNotification(event, 2), 0);
    // The null handle is refused and leaves the registration above in place: the drop further down
    // still sets that event.
    EXPECT_EQ(NdisConnectionNotification(nullptr, 2), NdisNmError::kBadCall);

    ASSERT_EQ(ConnectTo("Mobile Internet"), 0);
    ASSERT_TRUE(log_.WaitFor(1));
    ASSERT_EQ(NdisDisconnect(), 0);
    // Waits until the old connection is gone in the mock, so that the next connect starts with
    // none active.
    ASSERT_TRUE(Eventually([&] { return mock_->ActiveConnectionCount() == 0; }));
    // Reports come in order: a report for the disconnect would precede this one.
    ASSERT_EQ(ConnectTo("Mobile Internet"), 0);
    ASSERT_TRUE(log_.WaitFor(2));
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // The same connection as before, now ended from NetworkManager's side and not by a call to the
    // library; only this may set the event.
    mock_->DropConnection(kReasonDeviceDisconnected);
    EXPECT_EQ(WaitForSingleObject(event, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_NE(NdisGetConnState(), 1);
    EXPECT_EQ(log_.Entries().size(), 2U);  // a drop is no progress report
    CloseHandle(event);
}

TEST_F(NmLibraryTest, CancelStopsTheActivatingAttemptInNetworkManager) {
    EXPECT_EQ(NdisCancelConnect(), NdisNmError::kNothingToDo);
    mock_->SetActivationPlan("hold");
    ASSERT_EQ(ConnectTo("Mobile Internet"), 0);
    EXPECT_EQ(NdisCancelConnect(), 0);
    // The cancel goes through to NetworkManager as one deactivation; forgetting the attempt inside
    // the library alone would leave it activating there.
    EXPECT_EQ(mock_->CallCount("DeactivateConnection"), 1);
    EXPECT_TRUE(Eventually([&] { return mock_->ActiveConnectionCount() == 0; }));
    // The cancelled attempt reports nothing: the first report is the next one's.
    mock_->SetActivationPlan("activate");
    ASSERT_EQ(ConnectTo("Mobile Internet"), 0);
    ASSERT_TRUE(log_.WaitFor(1));
    EXPECT_EQ(log_.Entries()[0].progress, 1);
    EXPECT_EQ(log_.Entries()[0].error, 0);
    // A connection that is up is not an attempt to cancel.
    EXPECT_EQ(NdisCancelConnect(), NdisNmError::kNothingToDo);
    EXPECT_EQ(NdisGetConnState(), 1);
}

TEST_F(NmLibraryTest, NetworkManagerStartingLaterIsPickedUp) {
    mock_->Stop();
    EXPECT_EQ(ConnectTo("Mobile Internet"), NdisNmError::kNotRunning);
    EXPECT_TRUE(Eventually([] { return DeviceNames().empty(); }));
    EXPECT_EQ(NdisGetConnState(), 0);

    mock_ = std::make_unique<MockNetworkManager>(bus_);
    ASSERT_TRUE(mock_->Started()) << mock_->Error();
    mock_->AddModem("ttyUSB0", "ttyUSB0");
    ASSERT_TRUE(Eventually([] { return DeviceNames().size() == 1; }));
    // The NetworkManager that came back has the library's agent again: a
    // secret it asks for is given.
    ASSERT_TRUE(Eventually([&] { return mock_->AgentCount() == 1; })) << "the agent was not registered again";
    mock_->SetActivationPlan("needauth", 0, "pin");
    ASSERT_EQ(ConnectWith(Texts{.name = "Dial-up", .pin = "1234"}), 0);
    ASSERT_TRUE(log_.WaitFor(1));
    EXPECT_EQ(log_.Entries().back().progress, 1);
    EXPECT_EQ(mock_->LastSecrets(), (std::map<std::string, std::string>{{"gsm.pin", "1234"}}));
}

TEST_F(NmLibraryTest, DestroyWaitsForTheCallbackAndEndsEveryLibraryThread) {
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> returned{false};
    auto releaseFuture = release.get_future().share();
    // Holds the callback open until the test lets it go. The promise can be set only once, so the
    // hook serves a single report and is cleared before the library is used again.
    g_inCallback = [&] {
        entered.set_value();
        releaseFuture.wait();
        returned = true;
    };
    ASSERT_EQ(ConnectTo("Mobile Internet"), 0);
    entered.get_future().wait();
    EXPECT_TRUE(LibraryThreadsRunning());

    // Runs on another thread because the call is expected to block. It reads `returned` straight
    // after the destroy, so a destroy that did not wait for the callback would give false.
    auto destroyed = std::async(std::launch::async, [&] {
        NdisDestroyInstance();
        return returned.load();
    });
    // Still waiting after 200 ms, as the callback has not been released yet.
    EXPECT_EQ(destroyed.wait_for(200ms), std::future_status::timeout);
    release.set_value();
    EXPECT_TRUE(destroyed.get());  // it returned only after the callback had
    EXPECT_FALSE(LibraryThreadsRunning());

    // A later call makes a new instance.
    g_inCallback = nullptr;
    EXPECT_EQ(DeviceNames().size(), 3U);
    EXPECT_TRUE(LibraryThreadsRunning());
    NdisDestroyInstance();
    EXPECT_FALSE(LibraryThreadsRunning());
}

TEST_F(NmLibraryTest, DestroyLeavesALiveConnectionUp) {
    ASSERT_EQ(ConnectTo("Mobile Internet"), 0);
    ASSERT_TRUE(log_.WaitFor(1));
    NdisDestroyInstance();
    // The mock still has the connection after the library's instance is gone: destroying it sends
    // no deactivation, and a connection outlives the program that asked for it.
    EXPECT_EQ(mock_->ActiveConnectionCount(), 1);
    EXPECT_EQ(mock_->CallCount("DeactivateConnection"), 0);
}

TEST_F(NmLibraryTest, DevicesNetworkManagerDoesNotManageAreNotListed) {
    ASSERT_EQ(DeviceNames().size(), 3U);
    mock_->SetDeviceManaged(ethernet_, false);
    const std::vector<std::string> managed = {kModemA, kModemB};
    EXPECT_TRUE(Eventually([&] { return DeviceNames() == managed; }));
    // A device left out of the list cannot be selected by its name either, though it still exists
    // in NetworkManager.
    EXPECT_EQ(NdisSelectDevice(kEthernet), NdisNmError::kNoDevice);
    mock_->SetDeviceManaged(ethernet_, true);
    EXPECT_TRUE(Eventually([] { return DeviceNames().size() == 3; }));
    EXPECT_EQ(NdisSelectDevice(kEthernet), 0);
}

// NetworkManager answers "unknown connection" also for a known profile that
// the chosen device cannot carry ("Connection 'X' is not available on
// device Y because ..."): that is no device, not an unknown name. A
// connection to build cannot go on a device that is no modem either: 39
// without asking NetworkManager.
TEST_F(NmLibraryTest, ProfileTheSelectedDeviceCannotCarryIsNoDevice) {
    ASSERT_EQ(DeviceNames().size(), 3U);
    ASSERT_EQ(NdisSelectDevice(kEthernet), 0);
    EXPECT_EQ(ConnectTo("Mobile Internet"), NdisNmError::kNoDevice);
    EXPECT_EQ(mock_->CallCount("ActivateConnection"), 1);
    EXPECT_EQ(ConnectTo("Nowhere"), NdisNmError::kNoDevice);
    EXPECT_EQ(mock_->CallCount("AddAndActivateConnection2"), 0);
    EXPECT_TRUE(log_.Entries().empty());
}

TEST_F(NmLibraryTest, FailedSelectionClearsThePreviousOne) {
    ASSERT_EQ(DeviceNames().size(), 3U);
    ASSERT_EQ(NdisSelectDevice(kModemA), 0);
    EXPECT_EQ(NdisSelectDevice("No such device"), NdisNmError::kNoDevice);
    ASSERT_EQ(ConnectTo("Mobile Internet"), 0);
    // The earlier choice of cdc-wdm0 must not slip through: had the failed selection kept it, the
    // request would name that device's path.
    EXPECT_EQ(mock_->LastActivationDevice(), "/");  // NetworkManager chooses
}

// A new instance answers any index and selects a listed name without being
// asked for index 0 first.
TEST_F(NmLibraryTest, FreshInstanceAnswersTheWalkAndTheSelectionAtOnce) {
    NdisDestroyInstance();
    EXPECT_STREQ(NdisGetDeviceName(1), kModemB);
    // A second fresh instance, since the first has already been asked for a name; this one gets
    // the selection as its first call.
    NdisDestroyInstance();
    EXPECT_EQ(NdisSelectDevice(kModemA), 0);
    ASSERT_EQ(ConnectTo("Mobile Internet"), 0);
    EXPECT_EQ(mock_->LastActivationDevice(), modemA_);
}

// A walk reads one list: a device added or removed meanwhile shows in the
// next walk, not in the middle of this one.
TEST_F(NmLibraryTest, WalkReadsTheListAsItWasAtIndexZero) {
    ASSERT_STREQ(NdisGetDeviceName(0), kModemA);
    mock_->AddModem("ttyACM0", "ttyACM0");  // listed between the two modems
    // Shows that the library knows of the new modem, four devices in all, without touching the
    // walk that this thread has begun.
    ASSERT_TRUE(Eventually([] { return DeviceNamesElsewhere().size() == 4; }));
    // In the current list index 1 is ttyACM0 by now. The walk still reads the three names it had
    // at index 0, so it gives ttyUSB1 and ends at index 3.
    EXPECT_STREQ(NdisGetDeviceName(1), kModemB);
    EXPECT_STREQ(NdisGetDeviceName(2), kEthernet);
    EXPECT_STREQ(NdisGetDeviceName(3), "");

    ASSERT_EQ(DeviceNames().size(), 4U);
    mock_->RemoveDevice(modemA_);
    ASSERT_TRUE(Eventually([] { return DeviceNamesElsewhere().size() == 3; }));
    // The other direction: the walk holds four names and cdc-wdm0 at index 0 is gone. Read from
    // the current list, index 1 would be ttyUSB1 and index 3 empty.
    EXPECT_STREQ(NdisGetDeviceName(1), "Mobile broadband modem (ttyACM0)");
    EXPECT_STREQ(NdisGetDeviceName(3), kEthernet);
    const std::vector<std::string> now = {"Mobile broadband modem (ttyACM0)", kModemB, kEthernet};
    EXPECT_EQ(DeviceNames(), now);
}

// A refused request leaves the connection that is up followed: its state,
// its disconnect and its drop.
TEST_F(NmLibraryTest, RefusedConnectKeepsFollowingTheLiveConnection) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(NdisConnectionNotification(event, 2), 0);
    // Two rounds, since a connection can be ended only once: the first ends it from
    // NetworkManager's side, the second by the library's own call.
    for (const char* ending : {"drop", "disconnect"}) {
        SCOPED_TRACE(ending);
        mock_->SetActivationPlan("activate");
        const size_t before = log_.Entries().size();
        ASSERT_EQ(ConnectTo("Mobile Internet"), 0);
        ASSERT_TRUE(log_.WaitFor(before + 1));
        mock_->SetActivationPlan("refuse", 0, "org.freedesktop.NetworkManager.PermissionDenied");
        EXPECT_EQ(ConnectTo("Office"), NdisNmError::kRefused);
        // The refused "Office" request must not replace the connection followed; otherwise the
        // state here, and the drop or disconnect below, would have nothing to act on.
        EXPECT_EQ(NdisGetConnState(), 1);
        if (std::string(ending) == "drop") {
            mock_->DropConnection(kReasonDeviceDisconnected);
            EXPECT_EQ(WaitForSingleObject(event, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
            ResetEvent(event);
        } else {
            EXPECT_EQ(NdisDisconnect(), 0);
        }
        EXPECT_TRUE(Eventually([&] { return mock_->ActiveConnectionCount() == 0; }));
        EXPECT_NE(NdisGetConnState(), 1);
    }
    CloseHandle(event);
}

// NetworkManager ending with the request unanswered is "not running".
TEST_F(NmLibraryTest, NetworkManagerGoneWithTheRequestUnansweredIsNotRunning) {
    mock_->SetActivationPlan("die");
    EXPECT_EQ(ConnectTo("Mobile Internet"), NdisNmError::kNotRunning);
    mock_->Stop();
    EXPECT_TRUE(log_.Entries().empty());
}

// Cancel or disconnect while NdisConnect still waits for NetworkManager's
// answer: the connection is ended once the answer comes and never reported.
TEST_F(NmLibraryTest, CancelOrDisconnectWhileTheRequestIsUnansweredEndsIt) {
    using Stop = int32_t (*)();
    for (const auto& [what, stop] : {std::pair<const char*, Stop>{"cancel", &NdisCancelConnect},
                                     std::pair<const char*, Stop>{"disconnect", &NdisDisconnect}}) {
        SCOPED_TRACE(what);
        // The mock's count runs on through both rounds, so each compares with its own start and
        // expects exactly one more.
        const int deactivations = mock_->CallCount("DeactivateConnection");
        mock_->SetActivationPlan("slow", 1500);  // the mock answers after 1.5 s
        auto connected = std::async(std::launch::async, [] { return ConnectTo("Mobile Internet"); });
        // 300 ms lies well inside the 1500 ms before the answer. The check that follows makes sure
        // that NdisConnect is still waiting when the stop comes.
        std::this_thread::sleep_for(300ms);  // the request has gone out
        ASSERT_EQ(connected.wait_for(0ms), std::future_status::timeout);
        EXPECT_EQ(stop(), 0);
        // The waiting connect still returns 0, as NetworkManager did accept the request. That the
        // attempt was stopped shows only in the deactivation and in the missing report.
        EXPECT_EQ(connected.get(), 0);
        EXPECT_TRUE(Eventually([&] {
            return mock_->CallCount("DeactivateConnection") == deactivations + 1 && mock_->ActiveConnectionCount() == 0;
        }));
        EXPECT_NE(NdisGetConnState(), 1);
    }
    EXPECT_TRUE(log_.Entries().empty());
}

// Reports queued while the callback runs come out in NetworkManager's order:
// a drop (the event) before the next connected report.
TEST_F(NmLibraryTest, QueuedReportsAreDeliveredInOrder) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(NdisConnectionNotification(event, 2), 0);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> calls{0};
    std::atomic<int> eventBeforeSecond{-1};  // -1: no second callback yet
    // The first call blocks, so that further reports have to queue behind it. The second notes
    // whether the event was already set when it ran, which gives the order of the drop and the
    // connected report.
    g_inCallback = [&] {
        if (++calls == 1) {
            released.wait();
        } else {
            eventBeforeSecond = WaitForSingleObject(event, 0) == WAIT_OBJECT_0 ? 1 : 0;
        }
    };
    ASSERT_EQ(ConnectTo("Mobile Internet"), 0);
    ASSERT_TRUE(log_.WaitFor(1));  // the first callback runs and waits
    mock_->DropConnection(kReasonDeviceDisconnected);
    // The state is updated at once while the reports wait for the callback, so it tells the test
    // when each signal has arrived and therefore been queued.
    ASSERT_TRUE(Eventually([] { return NdisGetConnState() != 1; }));  // the drop is queued
    ASSERT_EQ(ConnectTo("Mobile Internet"), 0);
    ASSERT_TRUE(Eventually([] { return NdisGetConnState() == 1; }));  // and the connected report behind it
    // The drop is known but its event is not set yet: it waits its turn behind the callback that
    // is still running.
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    release.set_value();
    ASSERT_TRUE(Eventually([&] { return eventBeforeSecond.load() != -1; }));
    EXPECT_EQ(eventBeforeSecond.load(), 1);
    // Present by now, because OnProgress logs a report before it calls the hook that stored the
    // value waited for above.
    EXPECT_EQ(log_.Entries()[1].progress, 1);
    CloseHandle(event);
}

TEST_F(NmLibraryTest, DestroyFromInsideTheCallbackIsABadCall) {
    std::atomic<int32_t> result{-1};
    // The instance ends by waiting for the running callback, so a destroy from within it would
    // wait for itself. The call has to return an error at once.
    g_inCallback = [&] { result = NdisDestroyInstance(); };
    ASSERT_EQ(ConnectTo("Mobile Internet"), 0);
    ASSERT_TRUE(Eventually([&] { return result.load() != -1; }));
    EXPECT_EQ(result.load(), NdisNmError::kBadCall);
    EXPECT_EQ(NdisGetConnState(), 1);  // the instance lives on
}

// Neither of two destroys at once returns while the callback is still held,
// and each returns only once the instance has gone (no library thread left).
TEST_F(NmLibraryTest, DestroyFromTwoThreadsAtOnceReturnsInBothOnlyOnceTheInstanceHasGone) {
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> callbackDone{false};
    g_inCallback = [&] {
        entered.set_value();
        released.wait();
        std::this_thread::sleep_for(50ms);  // returning takes a moment
        callbackDone = true;
    };
    ASSERT_EQ(ConnectTo("Mobile Internet"), 0);
    entered.get_future().wait();
    struct Outcome {
        int32_t result;
        bool callbackDone;
        bool threadsLeft;
    };
    std::vector<std::future<Outcome>> destroys;
    for (int i = 0; i < 2; ++i) {
        destroys.push_back(std::async(std::launch::async, [&] {
            const int32_t result = NdisDestroyInstance();
            return Outcome{result, callbackDone.load(), LibraryThreadsRunning()};
        }));
    }
    for (auto& destroyed : destroys) {
        EXPECT_EQ(destroyed.wait_for(300ms), std::future_status::timeout) << "returned with the callback held";
    }
    release.set_value();
    for (auto& destroyed : destroys) {
        ASSERT_EQ(destroyed.wait_for(20s), std::future_status::ready);
        const Outcome outcome = destroyed.get();
        EXPECT_EQ(outcome.result, 0);
        EXPECT_TRUE(outcome.callbackDone);
        EXPECT_FALSE(outcome.threadsLeft);
    }
}

// The process ending from inside the callback ends as the callback asked,
// not by an abort in the library's clean-up.
TEST_F(NmLibraryTest, ExitFromInsideTheCallbackEndsTheProcessNormally) {
    // The child process starts the test program anew and runs this test from its beginning, where
    // the default style would fork a process that already has other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs the fixture again, and exit() skips its destructors: the
    // child's bus folder goes first (its bus and mock die with the child).
    const auto leaveNoFolder = [this] {
        std::error_code ignored;
        std::filesystem::remove_all(bus_.Folder(), ignored);
    };
    // Exit code 7 can come only from the callback: the statement's own end gives 1, which fails
    // the test. The main thread sleeps meanwhile to keep the process alive until the library's
    // thread calls exit().
    EXPECT_EXIT(
        {
            g_inCallback = [leaveNoFolder] {
                leaveNoFolder();
                std::exit(7);
            };
            if (ConnectTo("Mobile Internet") == 0) {
                std::this_thread::sleep_for(30s);
            }
            leaveNoFolder();
            std::exit(1);
        },
        testing::ExitedWithCode(7), "");
}

// The attempt bound's default holds with the variable unset; the variable
// takes whole seconds from 1 to 600 and nothing else.
TEST(NmAttemptLimit, DefaultIs120SecondsAndTheVariableTakesWholeSecondsFrom1To600) {
    unsetenv("DIALBRIDGE_NM_ATTEMPT_LIMIT");
    EXPECT_EQ(ndisnm::AttemptLimit(), 120s);
    const std::vector<std::pair<const char*, std::chrono::seconds>> cases = {
        {"1", 1s},    {"45", 45s},   {"600", 600s}, {"0", 120s}, {"601", 120s},
        {"-5", 120s}, {"1.5", 120s}, {"30s", 120s}, {"x", 120s}, {"", 120s},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        setenv("DIALBRIDGE_NM_ATTEMPT_LIMIT", value, 1);
        EXPECT_EQ(ndisnm::AttemptLimit(), expected);
    }
    unsetenv("DIALBRIDGE_NM_ATTEMPT_LIMIT");
}

std::string ProcessUser() {
    const passwd* entry = getpwuid(geteuid());
    return entry != nullptr ? entry->pw_name : "";
}

// A name that is no NetworkManager connection makes the library build one
// for the attempt from the profile: gsm, for the calling user alone, its
// secrets flagged agent-owned and left out, in memory only and bound to the
// library's bus connection. libnm leaves out a setting at its default
// (expected "" below).
TEST_F(NmLibraryTest, BuiltConnectionCarriesTheProfileAndNoSecret) {
    struct Case {
        const char* what;
        Texts texts;
        const char* selected;  // null: none, NetworkManager chooses
        std::map<std::string, std::string> expected;
    };
    const std::string permissions = "user:" + ProcessUser() + ":";
    const std::vector<Case> cases = {
        {"the typical profile",
         Texts{"Internet", "user", "secret", "", "*99#", "", NdisConnectParams::kOption1},
         nullptr,
         {{"connection.id", "Internet"},
          {"connection.type", "gsm"},
          {"connection.autoconnect", "false"},
          {"connection.permissions", permissions},
          {"connection.interface-name", ""},
          {"gsm.username", "user"},
          {"gsm.number", "*99#"},
          {"gsm.apn", ""},
          {"gsm.auto-config", ""},  // not with a user name of its own: NetworkManager's rule
          {"gsm.home-only", ""},
          {"gsm.password-flags", "1"},
          {"gsm.pin-flags", "1"},
          {"gsm.password", ""},
          {"gsm.pin", ""},
          {"ppp.lcp-echo-interval", ""},
          {"option.persist", "volatile"},
          {"option.bind-activation", "dbus-client"}}},
        {"an APN, home network only, the line watched, on the selected modem",
         Texts{"", "", "secret", "246813", "", "internet.example", NdisConnectParams::kOption2},
         kModemB,
         {{"connection.id", "Dial-up connection"},
          {"connection.interface-name", "ttyUSB1"},
          {"gsm.username", ""},
          {"gsm.number", ""},
          {"gsm.apn", "internet.example"},
          {"gsm.auto-config", ""},
          {"gsm.home-only", "true"},
          {"gsm.password", ""},
          {"gsm.pin", ""},
          {"ppp.lcp-echo-interval", "30"},
          {"ppp.lcp-echo-failure", "5"},
          {"option.persist", "volatile"},
          {"option.bind-activation", "dbus-client"}}},
        {"neither a user name nor an APN: the provider database's",
         Texts{.name = "Provider"},
         nullptr,
         {{"connection.id", "Provider"}, {"gsm.apn", ""}, {"gsm.auto-config", "true"}, {"gsm.home-only", "true"}}},
    };
    ASSERT_EQ(DeviceNames().size(), 3U);
    const int connections = mock_->ConnectionCount();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        ASSERT_EQ(NdisSelectDevice(c.selected != nullptr ? c.selected : ""),
                  c.selected != nullptr ? 0 : NdisNmError::kNoDevice);
        ASSERT_EQ(ConnectWith(c.texts), 0);
        ASSERT_TRUE(log_.WaitFor(i + 1));
        EXPECT_EQ(log_.Entries()[i].progress, 1);
        EXPECT_EQ(mock_->ConnectionCount(), connections + 1);
        const std::map<std::string, std::string> added = mock_->LastAddedConnection();
        for (const auto& [key, value] : c.expected) {
            const auto found = added.find(key);
            EXPECT_EQ(found != added.end() ? found->second : "", value) << key;
        }
        for (const auto& [key, value] : added) {
            for (const std::string& secret : {c.texts.password, c.texts.pin}) {
                EXPECT_TRUE(secret.empty() || value.find(secret) == std::string::npos) << key << " holds a secret";
            }
        }
        EXPECT_EQ(NdisDisconnect(), 0);
        EXPECT_TRUE(Eventually([&] { return mock_->ConnectionCount() == connections; }));
    }
    EXPECT_EQ(mock_->CallCount("ActivateConnection"), 0);
}

// Points the library at the tests' own provider database for one test.
class ProviderDatabase {
public:
    ProviderDatabase() { setenv("DIALBRIDGE_NM_PROVIDER_DATABASE", DIALBRIDGE_NM_PROVIDERS_FIXTURE, 1); }
    ~ProviderDatabase() { unsetenv("DIALBRIDGE_NM_PROVIDER_DATABASE"); }
    ProviderDatabase(const ProviderDatabase&) = delete;
    ProviderDatabase& operator=(const ProviderDatabase&) = delete;
};

// A profile with no APN gets the provider database's for its modem's
// network as ModemManager tells it, also with a user name of its own (which
// turns NetworkManager's gsm.auto-config off): the SIM's home network first,
// else the network the modem is registered on. Not found, the connection is
// built as without a database.
TEST_F(NmLibraryTest, EmptyApnIsFilledFromTheProviderDatabase) {
    ProviderDatabase database;
    struct Case {
        const char* what;
        const char* network;  // OperatorCode, "" while not registered
        const char* sim;      // the SIM's OperatorIdentifier, null for no SIM
        Texts texts;
        const char* apn;
        const char* autoConfig;
    };
    const Texts typical{"Internet", "user", "secret", "", "*99#", "", NdisConnectParams::kOption1};
    const std::vector<Case> cases = {
        {"the typical profile, registered", "00101", nullptr, typical, "internet.vortan.example", ""},
        {"not registered: the SIM's", "", "31026", typical, "two.example", ""},
        {"roaming: the SIM's home network", "310260", "00101", typical, "internet.vortan.example", ""},
        {"the SIM's network unknown: the registered one's", "310260", "99999", typical, "three.example", ""},
        {"no such network, a user name: no APN", "99999", "99998", typical, "", ""},
        {"no such network, no user name: NetworkManager's choice", "99999", nullptr, Texts{.name = "Provider"}, "",
         "true"},
        {"the profile's own APN", "00101", nullptr, Texts{.name = "Own", .user = "user", .apn = "own.example"},
         "own.example", ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string modem = "/org/freedesktop/ModemManager1/Modem/" + std::to_string(i);
        const std::string sim = "/org/freedesktop/ModemManager1/SIM/" + std::to_string(i);
        const std::string iface = "ttyVRT" + std::to_string(i);
        mock_->AddModemManagerModem(modem, "VORTAN", "VRT-1");
        mock_->SetModemOperator(modem, c.network, c.sim != nullptr ? sim : "/", c.sim != nullptr ? c.sim : "");
        mock_->AddModemAt(iface, iface, modem);
        const std::string name = "VORTAN VRT-1 (" + iface + ")";
        ASSERT_TRUE(Eventually([&] { return NdisSelectDevice(name.c_str()) == 0; }));
        ASSERT_EQ(ConnectWith(c.texts), 0);
        ASSERT_TRUE(log_.WaitFor(i + 1));
        EXPECT_EQ(log_.Entries()[i].progress, 1);
        std::map<std::string, std::string> added = mock_->LastAddedConnection();
        EXPECT_EQ(added["connection.interface-name"], iface);
        EXPECT_EQ(added["gsm.apn"], c.apn);
        EXPECT_EQ(added["gsm.auto-config"], c.autoConfig);
        EXPECT_EQ(added["gsm.username"], c.texts.user);  // the profile's, never the database's
        EXPECT_EQ(added["gsm.password"], "");
        EXPECT_EQ(NdisDisconnect(), 0);
    }
}

// With no modem selected, the one modem NetworkManager can choose is asked;
// with several, none is (NetworkManager's choice is not known).
TEST_F(NmLibraryTest, EmptyApnIsLookedUpForTheOnlyModemWhenNoneIsSelected) {
    ProviderDatabase database;
    mock_->AddModemManagerModem("/org/freedesktop/ModemManager1/Modem/0", "VORTAN", "VRT-1");
    mock_->SetModemOperator("/org/freedesktop/ModemManager1/Modem/0", "00101", "/", "");
    mock_->AddModemAt("ttyVRT0", "ttyVRT0", "/org/freedesktop/ModemManager1/Modem/0");
    ASSERT_TRUE(Eventually([] { return DeviceNamesElsewhere().size() == 4; }));
    const Texts typical{"Internet", "user", "secret", "", "*99#", "", NdisConnectParams::kOption1};
    ASSERT_EQ(ConnectWith(typical), 0);
    ASSERT_TRUE(log_.WaitFor(1));
    EXPECT_EQ(mock_->LastAddedConnection()["gsm.apn"], "");
    EXPECT_EQ(NdisDisconnect(), 0);
    mock_->RemoveDevice(modemA_);
    mock_->RemoveDevice(modemB_);
    ASSERT_TRUE(Eventually([] { return DeviceNamesElsewhere().size() == 2; }));
    ASSERT_EQ(ConnectWith(typical), 0);
    ASSERT_TRUE(log_.WaitFor(2));
    EXPECT_EQ(log_.Entries()[1].progress, 1);
    std::map<std::string, std::string> added = mock_->LastAddedConnection();
    EXPECT_EQ(added["gsm.apn"], "internet.vortan.example");
    EXPECT_EQ(added["connection.interface-name"], "");  // still NetworkManager's choice
}

// ModemManager slow to answer: the connection waits for its operator codes
// at most 2 s (never past the attempt bound), then is built without; while
// it waits, a cancel, a disconnect and the end of the instance each answer
// at once, and nothing reaches NetworkManager.
TEST_F(NmLibraryTest, ApnLookupIsBoundedAndGivesWayToCancelAndDestroy) {
    ProviderDatabase database;
    mock_->AddModemManagerModem("/org/freedesktop/ModemManager1/Modem/0", "VORTAN", "VRT-1");
    mock_->AddModemAt("ttyVRT0", "ttyVRT0", "/org/freedesktop/ModemManager1/Modem/0");
    // The name comes at once, the operator codes (the SIM's too) 8 s late.
    mock_->SetModemOperator("/org/freedesktop/ModemManager1/Modem/0", "00101", "/org/freedesktop/ModemManager1/SIM/0",
                            "00101", 8000);
    ASSERT_EQ(NdisSelectDevice("VORTAN VRT-1 (ttyVRT0)"), 0);
    const Texts typical{"Internet", "user", "secret", "", "*99#", "", NdisConnectParams::kOption1};

    // Bounded: built without the APN after about 2 s.
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(ConnectWith(typical), 0);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 6s);
    ASSERT_TRUE(log_.WaitFor(1));
    EXPECT_EQ(log_.Entries()[0].progress, 1);
    EXPECT_EQ(mock_->LastAddedConnection()["gsm.apn"], "");
    EXPECT_EQ(NdisDisconnect(), 0);
    ASSERT_TRUE(Eventually([&] { return mock_->ActiveConnectionCount() == 0; }));

    // Never past the bound: an activation that would never end gets 63 as
    // the bound passes, the lookup's time included.
    {
        AttemptLimit limit("1");
        mock_->SetActivationPlan("hold");
        start = std::chrono::steady_clock::now();
        ASSERT_EQ(ConnectWith(typical), 0);
        ASSERT_TRUE(log_.WaitFor(2));
        took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, 1900ms);
        EXPECT_GE(took, 900ms);
        EXPECT_EQ(log_.Entries()[1].error, NdisNmError::kSetupTimedOut);
        ASSERT_TRUE(Eventually([&] { return mock_->ActiveConnectionCount() == 0; }));
        mock_->SetActivationPlan("activate");
    }

    // Cancelled, disconnected, destroyed while the codes are read.
    enum class Stop { Cancel, Disconnect, Destroy };
    for (const Stop stop : {Stop::Cancel, Stop::Disconnect, Stop::Destroy}) {
        SCOPED_TRACE(static_cast<int>(stop));
        ASSERT_EQ(NdisSelectDevice("VORTAN VRT-1 (ttyVRT0)"), 0);
        const int added = mock_->CallCount("AddAndActivateConnection2");
        const int reads = mock_->ModemManagerReadCount();
        const size_t reports = log_.Entries().size();
        auto connect = std::async(std::launch::async, [&] { return ConnectWith(typical); });
        ASSERT_TRUE(Eventually([&] { return mock_->ModemManagerReadCount() > reads; }));
        start = std::chrono::steady_clock::now();
        if (stop == Stop::Cancel) {
            EXPECT_EQ(NdisCancelConnect(), 0);
        } else if (stop == Stop::Disconnect) {
            EXPECT_EQ(NdisDisconnect(), 0);
        } else {
            NdisDestroyInstance();
        }
        EXPECT_EQ(connect.get(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
        std::this_thread::sleep_for(2500ms);  // past the lookup's bound: nothing is sent after all
        EXPECT_EQ(mock_->CallCount("AddAndActivateConnection2"), added);
        EXPECT_EQ(log_.Entries().size(), reports);
    }
}

// Whichever way its attempt ends, the connection the library built is gone
// from NetworkManager: failed, cancelled, bound passed, disconnected,
// dropped, replaced by the next attempt's, or the instance destroyed while
// it was being made or once it was up. Once it has been up, the library's
// own end of it is a deletion (NetworkManager would keep the activation
// time of a connection only deactivated); before, a deactivation.
TEST_F(NmLibraryTest, BuiltConnectionIsGoneAfterEveryEnd) {
    enum class End {
        Failed,
        Cancelled,
        BoundPassed,
        Disconnected,
        Dropped,
        Replaced,
        DestroyedActivating,
        DestroyedUp
    };
    struct Case {
        const char* what;
        End end;
        const char* plan;
        size_t deletions;  // by the library (Settings.Connection Delete), not only deactivations
    };
    const std::vector<Case> cases = {
        {"failed", End::Failed, "hold", 0},
        {"cancelled", End::Cancelled, "hold", 0},
        {"bound passed", End::BoundPassed, "hold", 0},
        {"disconnected", End::Disconnected, "activate", 1},
        {"dropped", End::Dropped, "activate", 0},
        {"replaced, then the next disconnected", End::Replaced, "activate", 2},
        {"destroyed while activating", End::DestroyedActivating, "hold", 0},
        {"destroyed once up", End::DestroyedUp, "activate", 1},
    };
    ASSERT_EQ(DeviceNames().size(), 3U);
    const int connections = mock_->ConnectionCount();
    const Texts built{.name = "Dial-up", .password = "secret"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<AttemptLimit> limit;
        if (c.end == End::BoundPassed) {
            limit.emplace("1");
        }
        const size_t before = log_.Entries().size();
        const size_t deleted = mock_->DeletedConnections().size();
        mock_->SetActivationPlan(c.plan);
        ASSERT_EQ(ConnectWith(built), 0);
        if (std::string(c.plan) == "activate") {
            ASSERT_TRUE(log_.WaitFor(before + 1));
            ASSERT_EQ(log_.Entries()[before].progress, 1);
        }
        ASSERT_EQ(mock_->ConnectionCount(), connections + 1);
        switch (c.end) {
            case End::Failed:
                mock_->FailActivation(kReasonIpConfigInvalid);
                break;
            case End::Cancelled:
                EXPECT_EQ(NdisCancelConnect(), 0);
                break;
            case End::BoundPassed:
                ASSERT_TRUE(log_.WaitFor(before + 1, 20s));
                EXPECT_EQ(log_.Entries()[before].error, NdisNmError::kSetupTimedOut);
                break;
            case End::Disconnected:
                EXPECT_EQ(NdisDisconnect(), 0);
                break;
            case End::Dropped:
                mock_->DropConnection(kReasonDeviceDisconnected);
                break;
            case End::Replaced:
                ASSERT_EQ(ConnectWith(built), 0);
                ASSERT_TRUE(log_.WaitFor(before + 2));
                EXPECT_TRUE(Eventually([&] { return mock_->ConnectionCount() == connections + 1; }));
                EXPECT_EQ(NdisDisconnect(), 0);
                break;
            case End::DestroyedActivating:
            case End::DestroyedUp:
                NdisDestroyInstance();
                break;
        }
        EXPECT_TRUE(Eventually([&] { return mock_->ConnectionCount() == connections; }));
        EXPECT_TRUE(Eventually([&] { return mock_->ActiveConnectionCount() == 0; }));
        EXPECT_EQ(mock_->DeletedConnections().size() - deleted, c.deletions);
    }
}

// An existing connection (the user's) is never deleted: the library's
// disconnect and a new attempt replacing it deactivate it, and the instance's
// end leaves it up; it stays in NetworkManager.
TEST_F(NmLibraryTest, ExistingConnectionIsOnlyDeactivatedNeverDeleted) {
    enum class End { Disconnected, Replaced, Destroyed };
    ASSERT_EQ(DeviceNames().size(), 3U);
    const int connections = mock_->ConnectionCount();
    for (const End end : {End::Disconnected, End::Replaced, End::Destroyed}) {
        SCOPED_TRACE(static_cast<int>(end));
        const size_t before = log_.Entries().size();
        const int deactivations = mock_->CallCount("DeactivateConnection");
        mock_->SetActivationPlan("activate");
        ASSERT_EQ(ConnectTo("Mobile Internet"), 0);
        ASSERT_TRUE(log_.WaitFor(before + 1));
        ASSERT_EQ(log_.Entries()[before].progress, 1);
        if (end == End::Disconnected) {
            EXPECT_EQ(NdisDisconnect(), 0);
            EXPECT_EQ(mock_->CallCount("DeactivateConnection"), deactivations + 1);
        } else if (end == End::Replaced) {
            ASSERT_EQ(ConnectWith(Texts{.name = "Dial-up"}), 0);
            ASSERT_TRUE(log_.WaitFor(before + 2));
            EXPECT_EQ(NdisDisconnect(), 0);
            // NetworkManager would take the user's connection down for the
            // new one on the same modem; the mock leaves it up.
            mock_->DropConnection(kReasonDeviceDisconnected);
        } else {
            NdisDestroyInstance();
            EXPECT_EQ(mock_->ActiveConnectionCount(), 1) << "the user's connection was taken down";
            mock_->DropConnection(kReasonDeviceDisconnected);  // for the next round
        }
        EXPECT_TRUE(Eventually([&] { return mock_->ActiveConnectionCount() == 0; }));
        EXPECT_TRUE(Eventually([&] { return mock_->ConnectionCount() == connections; }));
        const std::vector<std::string> deleted = mock_->DeletedConnections();
        EXPECT_EQ(std::count(deleted.begin(), deleted.end(), mobileProfile_), 0);
    }
}

// A host killed while its built connection is up leaves nothing: the
// connection is bound to the library's bus connection, which ends with the
// process, and volatile. The host here is a program of its own (killed with
// SIGKILL, so nothing of the library runs).
TEST_F(NmLibraryTest, BuiltConnectionGoesWithAKilledHost) {
    const int connections = mock_->ConnectionCount();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char program[] = DIALBRIDGE_NM_CONNECT_AND_WAIT;
    char* argv[] = {program, nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    ASSERT_EQ(spawned, 0) << "cannot start " << program;
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{out[0], POLLIN, 0};
        if (poll(&fd, 1, 100) > 0) {
            char buffer[64];
            const ssize_t n = read(out[0], buffer, sizeof(buffer));
            if (n <= 0) {
                break;
            }
            said.append(buffer, static_cast<size_t>(n));
        }
    }
    close(out[0]);
    const bool up = said == "connected\n" && mock_->ConnectionCount() == connections + 1;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(up) << "the host said \"" << said << "\"";
    EXPECT_TRUE(Eventually([&] { return mock_->ConnectionCount() == connections; }));
    EXPECT_TRUE(Eventually([&] { return mock_->ActiveConnectionCount() == 0; }));
}

// NetworkManager's policy refusing the built connection (another seat, an
// inactive session, a stricter site policy): 38 at once, nothing added.
TEST_F(NmLibraryTest, PolicyRefusalIs38AtOnceAndLeavesNothing) {
    ASSERT_EQ(DeviceNames().size(), 3U);
    const int connections = mock_->ConnectionCount();
    for (const char* error :
         {"org.freedesktop.NetworkManager.PermissionDenied", "org.freedesktop.NetworkManager.Settings.PermissionDenied",
          "org.freedesktop.PolicyKit1.Error.NotAuthorized", "org.freedesktop.DBus.Error.AccessDenied"}) {
        SCOPED_TRACE(error);
        mock_->SetActivationPlan("refuse", 0, error);
        EXPECT_EQ(ConnectWith(Texts{.name = "Dial-up"}), NdisNmError::kRefused);
        EXPECT_EQ(mock_->ConnectionCount(), connections);
    }
    EXPECT_TRUE(log_.Entries().empty());
}

// A profile that cannot make a connection, found before NetworkManager is
// asked: texts NetworkManager cannot take (not UTF-8, which the system code
// page is here) and settings its rules refuse. 51, nothing added.
TEST_F(NmLibraryTest, ProfileThatCannotMakeAConnectionIs51AndLeavesNothing) {
    const std::vector<std::pair<const char*, Texts>> cases = {
        {"text1 not UTF-8", Texts{.name = "Dial\xff"}},
        {"text1 not UTF-8, an existing connection's path", Texts{.name = "Mobile Internet\xc3"}},
        {"text2 not UTF-8", Texts{.name = "Dial-up", .user = "us\xe2\x82"}},
        {"text3 not UTF-8", Texts{.name = "Mobile Internet", .password = "\x80secret"}},
        {"text4 not UTF-8", Texts{.name = "Dial-up", .pin = "12\xfe"}},
        {"text5 not UTF-8", Texts{.name = "Dial-up", .number = "*99\xff#"}},
        {"text6 not UTF-8", Texts{.name = "Dial-up", .apn = "inter\xc0net"}},
        {"an APN over 64 characters", Texts{.name = "Dial-up", .apn = std::string(65, 'a')}},
    };
    ASSERT_EQ(DeviceNames().size(), 3U);
    const int connections = mock_->ConnectionCount();
    for (const auto& [what, texts] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(ConnectWith(texts), NdisNmError::kBadProfile);
    }
    EXPECT_EQ(mock_->CallCount("AddAndActivateConnection2"), 0);
    EXPECT_EQ(mock_->CallCount("ActivateConnection"), 0);
    EXPECT_EQ(mock_->ConnectionCount(), connections);
    EXPECT_TRUE(log_.Entries().empty());
}

// A modem that carries a connection the library did not start (the user's
// own): 55 at once, NetworkManager not asked, that connection left up. With
// no modem selected a built connection goes on a free modem, and with none
// free it is 55 too. Each case stages the other connection before the
// library's instance reads NetworkManager's state.
TEST_F(NmLibraryTest, ModemCarryingAnotherConnectionIs55AndIsLeftAlone) {
    struct Case {
        const char* what;
        std::vector<std::string> busy;  // the modems the other connection is on
        const char* selected;           // null: none
        std::string name;               // text1
        int32_t code;
        const char* iface;  // for 0: the built connection's interface-name
    };
    const std::vector<Case> cases = {
        {"the selected modem, a connection to build", {modemA_}, kModemA, "Dial-up", NdisNmError::kModemBusy, nullptr},
        {"the selected modem, an existing connection",
         {modemA_},
         kModemA,
         "Mobile Internet",
         NdisNmError::kModemBusy,
         nullptr},
        {"none selected, another modem free", {modemA_}, nullptr, "Dial-up", 0, "ttyUSB1"},
        {"none selected, no modem free", {modemA_, modemB_}, nullptr, "Dial-up", NdisNmError::kModemBusy, nullptr},
    };
    const int connections = mock_->ConnectionCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NdisDestroyInstance();
        std::vector<std::string> theirs;
        for (const std::string& modem : c.busy) {
            theirs.push_back(mock_->ActivateAsStranger(mobileProfile_, modem));
        }
        ASSERT_TRUE(Eventually([&] {
            return std::all_of(theirs.begin(), theirs.end(),
                               [&](const std::string& path) { return mock_->ActiveConnectionState(path) == 2; });
        }));
        const int activations = mock_->CallCount("ActivateConnection");
        ASSERT_EQ(DeviceNames().size(), 3U);  // a new instance, which reads NetworkManager's state
        if (c.selected != nullptr) {
            ASSERT_EQ(NdisSelectDevice(c.selected), 0);
        }
        const size_t before = log_.Entries().size();
        const size_t deleted = mock_->DeletedConnections().size();
        EXPECT_EQ(ConnectWith(Texts{.name = c.name}), c.code);
        if (c.code == 0) {
            EXPECT_EQ(mock_->LastAddedConnection()["connection.interface-name"], c.iface);
            ASSERT_TRUE(log_.WaitFor(before + 1));
            EXPECT_EQ(NdisDisconnect(), 0);
            EXPECT_TRUE(Eventually([&] { return mock_->ActiveConnectionCount() == static_cast<int>(theirs.size()); }));
        } else {
            EXPECT_EQ(mock_->CallCount("ActivateConnection"), activations);
            EXPECT_EQ(mock_->CallCount("AddAndActivateConnection2"), 0);
            EXPECT_EQ(log_.Entries().size(), before);
        }
        // Only the library's own connection, once up, was ended: deleted.
        EXPECT_EQ(mock_->CallCount("DeactivateConnection"), 0);
        EXPECT_EQ(mock_->DeletedConnections().size(), deleted + (c.code == 0 ? 1 : 0));
        for (const std::string& path : theirs) {
            EXPECT_EQ(mock_->ActiveConnectionState(path), 2) << "the other connection was touched";
        }
        mock_->DropConnection(kReasonDeviceDisconnected);  // theirs, for the next case
        ASSERT_TRUE(Eventually([&] { return mock_->ActiveConnectionCount() == 0; }));
        mock_->ResetCalls();
    }
    EXPECT_TRUE(Eventually([&] { return mock_->ConnectionCount() == connections; }));
}

// NdisDestroyInstance ends an attempt still being made, and a built
// connection that is up, within its 2 s limit, even when NetworkManager
// never answers the deactivation or the deletion.
TEST_F(NmLibraryTest, DestroyKeepsItsLimitWhenNetworkManagerNeverAnswersTheDeactivation) {
    struct Case {
        const char* name;
        bool up;
    };
    for (const Case& c : {Case{"Mobile Internet", false}, Case{"Dial-up", false}, Case{"Dial-up", true}}) {
        SCOPED_TRACE(std::string(c.name) + (c.up ? ", up" : ", activating"));
        const size_t before = log_.Entries().size();
        mock_->SetActivationPlan(c.up ? "activate" : "hold");
        mock_->SetDeactivationPlan("answer");
        ASSERT_EQ(ConnectTo(c.name), 0);
        if (c.up) {
            ASSERT_TRUE(log_.WaitFor(before + 1));
        }
        mock_->SetDeactivationPlan("hang");
        const int deactivations = mock_->CallCount("DeactivateConnection");
        const size_t deleted = mock_->DeletedConnections().size();
        const auto start = std::chrono::steady_clock::now();
        NdisDestroyInstance();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, 2s + 1500ms);
        EXPECT_EQ(mock_->CallCount("DeactivateConnection"), deactivations + (c.up ? 0 : 1));
        EXPECT_EQ(mock_->DeletedConnections().size(), deleted + (c.up ? 1 : 0));
        EXPECT_FALSE(LibraryThreadsRunning());
        // The mock's own end of it, for the next round.
        if (c.up) {
            mock_->DropConnection(kReasonDeviceDisconnected);
        } else {
            mock_->FailActivation(kReasonUnknown);
        }
        ASSERT_TRUE(Eventually([&] { return mock_->ActiveConnectionCount() == 0; }));
    }
    ASSERT_EQ(log_.Entries().size(), 1U);  // the up one's connected report
    EXPECT_EQ(log_.Entries()[0].progress, 1);
}

TEST(NmLibraryNoBus, AnswersPlainCodesWithinTheTimeLimit) {
    // Overrides the address with a socket that does not exist, so the connection to the bus fails.
    // The fixture is not used here, as it would start a bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/dialbridge-test-bus", 1);
    ProgressLog log;
    g_log = &log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ConnectTo("Mobile Internet"), NdisNmError::kNotRunning);
    EXPECT_STREQ(NdisGetDeviceName(0), "");
    EXPECT_EQ(NdisGetConnState(), 0);
    EXPECT_EQ(NdisDisconnect(), NdisNmError::kNothingToDo);
    EXPECT_EQ(NdisCancelConnect(), NdisNmError::kNothingToDo);
    EXPECT_EQ(NdisOnPowerbroadcast(4, 0), 0);
    // One limit over all the calls above together: without a bus none may sit out a long time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(NdisConnect(nullptr, &OnProgress), NdisNmError::kBadCall);
    // Before `log` goes out of scope, as g_log points to this local.
    NdisDestroyInstance();
    EXPECT_TRUE(log.Entries().empty());
    g_log = nullptr;
}

// The mock's start times, for the run's record.
class StartTimeReport : public ::testing::Environment {
public:
    // Called once by googletest, after the last test has run.
    void TearDown() override {
        const std::vector<double> times = MockNetworkManager::StartTimes();
        // With no start recorded there is no first element to begin from and the mean would divide
        // by zero.
        if (times.empty()) {
            return;
        }
        // Starting from the first value keeps the lowest from being stuck at 0. Times of 200, 300
        // and 400 print as 3 starts, 200 to 400 ms, mean 300 ms.
        double lowest = times[0], highest = times[0], sum = 0;
        for (double t : times) {
            lowest = std::min(lowest, t);
            highest = std::max(highest, t);
            sum += t;
        }
        std::printf("mock NetworkManager: %zu starts, %.0f to %.0f ms, mean %.0f ms\n", times.size(), lowest, highest,
                    sum / static_cast<double>(times.size()));
    }
};

// The variable is there to make the registration run during static initialisation, before the
// tests start. googletest takes over the object and deletes it, so nothing here may do so.
const auto* const g_report = ::testing::AddGlobalTestEnvironment(new StartTimeReport);

}  // namespace
