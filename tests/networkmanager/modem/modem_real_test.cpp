// The NetworkManager build of the connection library and the module over it,
// against a simulated modem (atmodem/) under the real ModemManager and
// NetworkManager (ModemSandbox.h). Each test has a fresh sandbox.
//
// ModemOnMachine* runs anywhere, also on a kernel without PPP, where the
// data call fails when NetworkManager's pppd starts. ModemDataCall* needs a
// kernel with PPP (modem_real_vm_tests runs it in a VM).
#include <NetConnect.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LibraryDriver.h"
#include "LoadedModule.h"
#include "ModemSandbox.h"
#include "NDISAPI.h"
#include "NdisNmErrors.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kModemName = "VORTAN VRT-1 (ttyVRT0)";
constexpr const char* kPin = "1234";
// The attempt bound this program gives the library (seconds).
constexpr int kAttemptLimitSeconds = 8;
constexpr auto kAttemptLimit = std::chrono::seconds(kAttemptLimitSeconds);
// NM_DEVICE_STATE_DISCONNECTED and _PREPARE; NM_ACTIVE_CONNECTION_STATE_ACTIVATED.
constexpr int kDeviceDisconnected = 30;
constexpr int kDevicePrepare = 40;
constexpr int kActivated = 2;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class ModemTest : public ::testing::Test {
protected:
    void Start(const ModemSandbox::Modem& modem) {
        sandbox_ = std::make_unique<ModemSandbox>(modem);
        ASSERT_TRUE(sandbox_->Ready()) << sandbox_->Error();
        event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(event_, nullptr);
        ASSERT_EQ(NdisConnectionNotification(event_, 2), 0);
        // NetworkManager has the modem; libnm tells the library a moment later.
        ASSERT_TRUE(WithinLimit(
            [] {
                const std::vector<std::string> names = LibraryDevices();
                return std::any_of(names.begin(), names.end(),
                                   [](const std::string& name) { return EndsWith(name, " (ttyVRT0)"); });
            },
            20s))
            << "the library does not list the modem's port; it lists " << ::testing::PrintToString(LibraryDevices());
    }

    void TearDown() override {
        NdisDestroyInstance();
        if (event_ != nullptr) {
            CloseHandle(event_);
        }
        if (HasFailure() && sandbox_) {
            std::printf("%s", sandbox_->Log().c_str());
        }
        sandbox_.reset();
    }

    // NetworkManager's modem device has begun the attempt.
    bool ModemActivating() {
        return WithinLimit([&] { return sandbox_->ModemDeviceState() >= kDevicePrepare; }, 20s);
    }
    // NetworkManager has no attempt left on the modem.
    bool ModemIdle() {
        return WithinLimit(
            [&] {
                return sandbox_->ModemDeviceState() <= kDeviceDisconnected &&
                       sandbox_->Nm().ActiveState(ModemSandbox::kMobile) < 0;
            },
            15s);
    }

    bool EventSet(DWORD milliseconds) { return WaitForSingleObject(event_, milliseconds) == WAIT_OBJECT_0; }

    std::unique_ptr<ModemSandbox> sandbox_;
    Reports reports_;
    HANDLE event_ = nullptr;
};

using ModemOnMachineTest = ModemTest;

TEST_F(ModemOnMachineTest, ListsTheModemByMakerAndModelBeforeEthernet) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    const std::vector<std::string> names = LibraryDevices();
    ASSERT_EQ(names.size(), 2U) << ::testing::PrintToString(names);
    EXPECT_EQ(names[0], kModemName) << "the modem is named by ModemManager's manufacturer and model, and comes first";
    EXPECT_TRUE(EndsWith(names[1], std::string(" (") + NmSandbox::kManaged + ")")) << names[1];
}

// An attempt NetworkManager accepts on the modem and then fails: one report,
// with the code for the modem's cause, by the attempt bound at the latest.
struct FailureCase {
    const char* name;
    ModemSandbox::Modem modem;
    ProfileTexts texts;
    int32_t code;
    std::chrono::seconds limit;  // from NdisConnect to the report
    bool needsKernelWithoutPpp = false;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class ModemFailureTest : public ModemTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ModemFailureTest, ReportsTheCodeForTheCause) {
    const FailureCase& c = GetParam();
    ASSERT_FALSE(c.needsKernelWithoutPpp && std::filesystem::exists("/dev/ppp"))
        << "this case needs a kernel without PPP, and here /dev/ppp exists: the data call would come up (the "
           "ModemDataCall cases are for such a kernel)";
    ASSERT_NO_FATAL_FAILURE(Start(c.modem));
    const auto start = Clock::now();
    ASSERT_EQ(Connect(c.texts), 0);
    const Report report = reports_.WaitFor(1, c.limit + 2s);
    std::printf("%s: report %d, error %d after %.1f s\n", c.name, report.progress, report.error, SecondsSince(start));
    ASSERT_NE(report.progress, -1) << "no report within " << c.limit.count() << " s";
    EXPECT_EQ(report.progress, 0);
    EXPECT_EQ(report.error, c.code);
    EXPECT_NE(NdisGetConnState(), 1);
    EXPECT_FALSE(EventSet(0)) << "an attempt that never came up is no drop";
    EXPECT_TRUE(ModemIdle()) << "NetworkManager still has the attempt (device state " << sandbox_->ModemDeviceState()
                             << ")";
    EXPECT_EQ(reports_.Count(), 1U);
}

ModemSandbox::Modem Dialling(const char* answer) {
    ModemSandbox::Modem modem;
    modem.dial = answer;
    return modem;
}

ModemSandbox::Modem WithPin() {
    ModemSandbox::Modem modem;
    modem.pin = kPin;
    return modem;
}

ModemSandbox::Modem Registered(const char* registration) {
    ModemSandbox::Modem modem;
    modem.registration = registration;
    return modem;
}

const ProfileTexts kMobileOnly{ModemSandbox::kMobile, {}, {}, {}};

// Without PPP in the kernel, NetworkManager's pppd exits at once ("No ppp
// module"): the dial has worked and the call fails as PPP.
INSTANTIATE_TEST_SUITE_P(
    Causes, ModemFailureTest,
    ::testing::Values(
        FailureCase{"NoCarrier", Dialling("no-carrier"), kMobileOnly, NdisNmError::kNoCarrier, kAttemptLimit},
        // ModemManager 1.20's parser of failed dials takes BUSY and NO
        // DIALTONE for NO CARRIER ("operation failure: 1 (No carrier)" in its
        // log), so NetworkManager's reason is modem-no-carrier for these too:
        // still a modem's cause, not a disconnection. The mock suite gives the
        // library the busy and no-dial-tone reasons themselves.
        FailureCase{"Busy", Dialling("busy"), kMobileOnly, NdisNmError::kNoCarrier, kAttemptLimit},
        FailureCase{"NoDialTone", Dialling("no-dialtone"), kMobileOnly, NdisNmError::kNoCarrier, kAttemptLimit},
        FailureCase{"PppWithoutKernelSupport", {}, kMobileOnly, NdisNmError::kPppFailed, kAttemptLimit, true},
        FailureCase{"PinAskedProfileHasNone", WithPin(), kMobileOnly, NdisNmError::kAuthentication, 5s},
        FailureCase{"PinWrong",
                    WithPin(),
                    {ModemSandbox::kMobile, {}, {}, "4321"},
                    NdisNmError::kAuthentication,
                    kAttemptLimit},
        FailureCase{"PinGivenThenPppWithoutKernelSupport",
                    WithPin(),
                    {ModemSandbox::kMobile, {}, {}, kPin},
                    NdisNmError::kPppFailed,
                    kAttemptLimit,
                    true},
        FailureCase{"RegistrationDenied", Registered("denied"), kMobileOnly, NdisNmError::kNotRegistered,
                    kAttemptLimit},
        FailureCase{"NetworkNotThereUntilTheBound", Registered("searching"), kMobileOnly, NdisNmError::kSetupTimedOut,
                    kAttemptLimit}),
    [](const ::testing::TestParamInfo<FailureCase>& row) { return std::string(row.param.name); });

// An attempt stuck waiting for a network that is not there, ended by the
// host each way it can: NetworkManager's device goes back to disconnected
// and no report comes.
struct EndCase {
    const char* name;
    int32_t (*end)();
};

void PrintTo(const EndCase& c, std::ostream* out) {
    *out << c.name;
}

class ModemStuckAttemptTest : public ModemTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ModemStuckAttemptTest, EndsIt) {
    ASSERT_NO_FATAL_FAILURE(Start(Registered("searching")));
    ASSERT_EQ(Connect(ModemSandbox::kMobile), 0);
    ASSERT_TRUE(ModemActivating()) << "the attempt did not reach the modem";
    EXPECT_EQ(GetParam().end(), 0);
    EXPECT_TRUE(ModemIdle()) << "NetworkManager still has the attempt (device state " << sandbox_->ModemDeviceState()
                             << ")";
    EXPECT_NE(NdisGetConnState(), 1);
    EXPECT_EQ(reports_.Count(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Ways, ModemStuckAttemptTest,
                         ::testing::Values(EndCase{"Cancel", [] { return NdisCancelConnect(); }},
                                           EndCase{"Disconnect", [] { return NdisDisconnect(); }},
                                           EndCase{"DestroyInstance", [] { return NdisDestroyInstance(); }}),
                         [](const ::testing::TestParamInfo<EndCase>& row) { return std::string(row.param.name); });

TEST_F(ModemOnMachineTest, ModemRemovedDuringTheAttemptReportsDeviceRemoved) {
    ASSERT_NO_FATAL_FAILURE(Start(Registered("searching")));
    ASSERT_EQ(Connect(ModemSandbox::kMobile), 0);
    ASSERT_TRUE(ModemActivating());
    ASSERT_TRUE(sandbox_->Remove()) << sandbox_->Nm().Error();
    const Report report = reports_.WaitFor(1, 20s);
    ASSERT_NE(report.progress, -1) << "no report";
    EXPECT_EQ(report.progress, 0);
    EXPECT_EQ(report.error, NdisNmError::kDeviceRemoved);
    EXPECT_TRUE(WithinLimit([] { return LibraryDevices().size() == 1; }, 10s)) << "the modem is still listed";
    EXPECT_FALSE(EventSet(0));
}

// The module, loaded from its file: Connect chooses the device named
// "VORTAN" and the attempt runs on the modem; its report names the modem.
TEST_F(ModemOnMachineTest, ModuleChoosesTheModemAndTheAttemptRunsOnIt) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    LoadedModule loaded;
    ASSERT_NO_FATAL_FAILURE(loaded.Load(LoadedModule::Library::AlreadyLinked, Wide(ModemSandbox::kMobile)));
    ASSERT_TRUE(loaded.Ndis()->Connect(L"Internet"));
    EXPECT_TRUE(ModemActivating()) << "NetworkManager's modem device never began the attempt";
    const std::vector<std::wstring> devices = ModuleDevices(loaded.Ndis());
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices[0], Wide(kModemName));
    // Without PPP in the kernel the call fails once dialled: the module's
    // report is the failed set-up (5), naming the device it chose.
    ASSERT_TRUE(loaded.Listener().WaitForStatusEvents(1, 30s)) << "no report";
    const ListenerEvent report = loaded.Listener().StatusEvents().at(0);
    ASSERT_EQ(report.records.size(), 1U);
    EXPECT_EQ(report.records[0].status, 5);
    EXPECT_EQ(report.records[0].deviceName, Wide(kModemName));
    loaded.Unload();
}

// --- The data call; needs a kernel with PPP ---

using ModemDataCallTest = ModemTest;

TEST_F(ModemDataCallTest, ComesUpAndGoesDownWhenTheHostDisconnects) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    ASSERT_EQ(Connect(ModemSandbox::kMobile), 0);
    const Report report = reports_.WaitFor(1, 30s);
    ASSERT_EQ(report.progress, 1) << "error " << report.error;
    EXPECT_EQ(NdisGetConnState(), 1);
    EXPECT_EQ(sandbox_->Nm().ActiveState(ModemSandbox::kMobile), kActivated);
    EXPECT_EQ(NdisDisconnect(), 0);
    EXPECT_TRUE(ModemIdle());
    EXPECT_FALSE(EventSet(0)) << "a deliberate disconnect set the event";
}

// A drop of the data call, each way a modem's call goes: the event is set
// and the state goes to 0, with no progress report.
struct DropCase {
    const char* name;
    bool (*drop)(ModemSandbox&);
};

void PrintTo(const DropCase& c, std::ostream* out) {
    *out << c.name;
}

class ModemDropTest : public ModemTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(ModemDropTest, SetsTheEvent) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    ASSERT_EQ(Connect(ModemSandbox::kMobile), 0);
    const Report report = reports_.WaitFor(1, 30s);
    ASSERT_EQ(report.progress, 1) << "error " << report.error;
    ASSERT_FALSE(EventSet(0));
    ASSERT_TRUE(GetParam().drop(*sandbox_)) << sandbox_->Nm().Error();
    ASSERT_TRUE(EventSet(30000)) << "the drop did not set the event";
    EXPECT_EQ(NdisGetConnState(), 0);
    EXPECT_EQ(reports_.Count(), 1U) << "a drop is no progress report";
}

INSTANTIATE_TEST_SUITE_P(Ways, ModemDropTest,
                         ::testing::Values(DropCase{"FarEndHangsUp", [](ModemSandbox& s) { return s.HangUp(); }},
                                           DropCase{"ModemRemoved", [](ModemSandbox& s) { return s.Remove(); }},
                                           DropCase{"RegistrationLost",
                                                    [](ModemSandbox& s) { return s.Deregister(); }}),
                         [](const ::testing::TestParamInfo<DropCase>& row) { return std::string(row.param.name); });

// The far end asks for a login the profile's texts do not pass: a failed
// login, not a drop.
struct LoginCase {
    const char* name;
    ModemSandbox::FarEndLogin login;
    ProfileTexts texts;
    int32_t progress;
};

void PrintTo(const LoginCase& c, std::ostream* out) {
    *out << c.name;
}

class ModemLoginTest : public ModemTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(ModemLoginTest, ReportsTheOutcome) {
    const LoginCase& c = GetParam();
    ModemSandbox::Modem modem;
    modem.login = c.login;
    ASSERT_NO_FATAL_FAILURE(Start(modem));
    ASSERT_EQ(Connect(c.texts), 0);
    const Report report = reports_.WaitFor(1, kAttemptLimit + 2s);
    ASSERT_NE(report.progress, -1) << "no report";
    EXPECT_EQ(report.progress, c.progress);
    EXPECT_EQ(report.error, c.progress == 1 ? NdisNmError::kNone : NdisNmError::kAuthentication);
    EXPECT_FALSE(EventSet(0));
}

const std::string kUser = ModemSandbox::kUser;
const std::string kPassword = ModemSandbox::kPassword;

// The user name is the connection's (NetworkManager ignores one from an
// agent); the password comes from the profile's text3 through the library's
// secret agent.
const char* const kLogin = ModemSandbox::kMobileLogin;
INSTANTIATE_TEST_SUITE_P(
    Logins, ModemLoginTest,
    ::testing::Values(LoginCase{"PapRight", ModemSandbox::FarEndLogin::Pap, {kLogin, kUser, kPassword, {}}, 1},
                      LoginCase{"PapWrongPassword", ModemSandbox::FarEndLogin::Pap, {kLogin, kUser, "wrong", {}}, 0},
                      LoginCase{"ChapRight", ModemSandbox::FarEndLogin::Chap, {kLogin, kUser, kPassword, {}}, 1},
                      LoginCase{"ChapWrongPassword", ModemSandbox::FarEndLogin::Chap, {kLogin, kUser, "wrong", {}}, 0},
                      LoginCase{
                          "ChapNoLogin", ModemSandbox::FarEndLogin::Chap, {ModemSandbox::kMobile, {}, {}, {}}, 0}),
    [](const ::testing::TestParamInfo<LoginCase>& row) { return std::string(row.param.name); });

TEST_F(ModemDataCallTest, ModuleConnectsOnTheModem) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    LoadedModule loaded;
    ASSERT_NO_FATAL_FAILURE(loaded.Load(LoadedModule::Library::AlreadyLinked, Wide(ModemSandbox::kMobile)));
    ASSERT_TRUE(loaded.Ndis()->Connect(L"Internet"));
    ASSERT_TRUE(loaded.Listener().WaitForStatusEvents(1, 30s));
    const ListenerEvent connected = loaded.Listener().StatusEvents().at(0);
    ASSERT_NO_FATAL_FAILURE(loaded.ExpectReportFromLibrary(connected, 1));
    EXPECT_EQ(connected.records[0].deviceName, Wide(kModemName));
    ASSERT_NO_FATAL_FAILURE(loaded.ExpectConnectedStatus());
    ASSERT_TRUE(sandbox_->HangUp());
    ASSERT_TRUE(loaded.Listener().WaitForStatusEvents(2, 30s)) << "the module did not report the drop";
    ASSERT_NO_FATAL_FAILURE(loaded.ExpectReportFromLibrary(loaded.Listener().StatusEvents().at(1), 0));
    loaded.Unload();
}

}  // namespace

int main(int argc, char** argv) {
    // The bound of every attempt, read by the library.
    setenv("DIALBRIDGE_NM_ATTEMPT_LIMIT", std::to_string(kAttemptLimitSeconds).c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
