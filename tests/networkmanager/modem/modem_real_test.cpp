// The NetworkManager build of the connection library and the module over it,
// against a simulated modem (atmodem/) under the real ModemManager and
// NetworkManager (ModemSandbox.h). Each test has a fresh sandbox.
//
// ModemOnMachine* runs anywhere, also on a kernel without PPP, where the
// data call fails when NetworkManager's pppd starts. ModemDataCall* needs a
// kernel with PPP (modem_real_vm_tests runs it in a VM).
#include <NetConnect.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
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
// NM_DEVICE_STATE_DISCONNECTED and _PREPARE; NM_ACTIVE_CONNECTION_STATE_ACTIVATING and _ACTIVATED.
constexpr int kDeviceDisconnected = 30;
constexpr int kDevicePrepare = 40;
constexpr int kActivating = 1;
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

// --- The host as an ordinary user, with the profile alone ---

// The sample host's profile: no connection of that name exists, so the
// library builds one for the attempt (id "Internet", the user name, the
// number, gsm.auto-config for the empty APN, roaming allowed).
ProfileTexts HostProfile() {
    ProfileTexts texts{"Internet", "user", "secret", {}};
    texts.number = "*99#";
    texts.options = NdisConnectParams::kOption1;
    return texts;
}

// NM_SETTINGS_CONNECTION_FLAG_UNSAVED and _VOLATILE.
constexpr unsigned kFlagUnsaved = 0x1;
constexpr unsigned kFlagVolatile = 0x4;

// The APN the provider database gives the modem's network (MCC and MNC of
// ModemSandbox::kOperator): its first <apn> after the operator's
// <network-id>.
std::string DatabaseApn() {
    const std::string code = ModemSandbox::kOperator;
    std::ifstream in("/usr/share/mobile-broadband-provider-info/serviceproviders.xml");
    std::stringstream text;
    text << in.rdbuf();
    const std::string xml = text.str();
    const size_t network = xml.find("<network-id mcc=\"" + code.substr(0, 3) + "\" mnc=\"" + code.substr(3) + "\"");
    const size_t apn = network == std::string::npos ? network : xml.find("<apn value=\"", network);
    if (apn == std::string::npos) {
        return {};
    }
    const size_t start = apn + std::strlen("<apn value=\"");
    return xml.substr(start, xml.find('"', start) - start);
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The APNs the modem was given (AT+CGDCONT=<cid>,"<type>","<apn>"...).
std::vector<std::string> ApnsGiven(const std::string& modemLog) {
    std::vector<std::string> apns;
    static const std::regex kContext("AT\\+CGDCONT=[0-9]+,\"[A-Z0-9]+\",\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(modemLog.begin(), modemLog.end(), kContext); it != std::sregex_iterator();
         ++it) {
        apns.push_back((*it)[1].str());
    }
    return apns;
}

std::string Ids(const std::vector<NmSandbox::Profile>& profiles) {
    std::string ids;
    for (const NmSandbox::Profile& p : profiles) {
        ids += (ids.empty() ? "" : ", ") + p.id + " (" + p.uuid + ")";
    }
    return "[" + ids + "]";
}

class ModemUserTest : public ModemTest {
protected:
    // The sandbox with `modem`, and the host process as the ordinary user.
    void StartAsUser(const ModemSandbox::Modem& modem) {
        ASSERT_NO_FATAL_FAILURE(Start(modem));
        before_ = sandbox_->Nm().Connections();
        host_ = std::make_unique<HostProcess>();
        ASSERT_TRUE(host_->Start(sandbox_->Nm().Folder())) << host_->Error();
        ASSERT_NE(host_->Uid(), 0U);
    }

    void TearDown() override {
        if (HasFailure() && host_) {
            std::printf("--- host process ---\n%s", host_->Log().c_str());
        }
        host_.reset();
        ModemTest::TearDown();
    }

    // The connection the library built, while NetworkManager has it: its
    // settings (empty when it never showed within `limit`).
    std::map<std::string, std::string> BuiltConnection(const std::string& id, std::chrono::milliseconds limit) {
        std::map<std::string, std::string> settings;
        WithinLimit(
            [&] {
                settings = sandbox_->Nm().Settings(id);
                return !settings.empty();
            },
            limit);
        return settings;
    }

    // After the attempt's end: NetworkManager lists only the connections it
    // had before it (it deletes a volatile connection once it is down), and
    // no file in its folders holds the attempt's id, any UUID it logged for
    // a connection made since it started, the password or the PIN.
    //
    // `timestampKept`: NetworkManager 1.42 itself keeps the UUID of a modem
    // connection that was up when its bound client went away, as one line
    // "<uuid>=<time>" in its activation timestamps
    // (/var/lib/NetworkManager/timestamps), which the library, gone, cannot
    // remove; such a line, and nothing else of the attempt, is allowed.
    void ExpectNothingOfTheAttemptLeft(const ProfileTexts& texts, bool timestampKept = false) {
        EXPECT_TRUE(WithinLimit([&] { return sandbox_->Nm().Connections() == before_; }, 15s))
            << "NetworkManager lists " << Ids(sandbox_->Nm().Connections()) << ", before the attempt " << Ids(before_);
        std::vector<std::string> needles;
        for (const std::string& uuid : sandbox_->Nm().LoggedUuids()) {
            if (std::none_of(before_.begin(), before_.end(),
                             [&](const NmSandbox::Profile& p) { return p.uuid == uuid; })) {
                needles.push_back(uuid);
            }
        }
        for (const std::string* text : {&texts.connection, &texts.password, &texts.pin}) {
            needles.push_back(*text);
        }
        // NetworkManager writes its state files (the activation timestamps
        // among them) from its main loop, a moment after the change.
        std::vector<std::string> holding;
        const auto start = Clock::now();
        WithinLimit(
            [&] {
                holding = sandbox_->Nm().FilesHolding(needles);
                return holding.empty();
            },
            15s);
        if (timestampKept) {
            const std::string timestamps = ReadText(sandbox_->Nm().Folder() + "/lib/timestamps");
            const std::string prefix = "/var/lib/NetworkManager/timestamps: ";
            std::erase_if(holding, [&](const std::string& entry) {
                const std::string uuid = entry.rfind(prefix, 0) == 0 ? entry.substr(prefix.size()) : "";
                const bool kept = std::regex_match(uuid, std::regex("[0-9a-f-]{36}")) &&
                                  std::regex_search(timestamps, std::regex("(^|\\n)" + uuid + "=[0-9]+\\n"));
                if (kept) {
                    std::printf("NetworkManager keeps %s in its activation timestamps\n", uuid.c_str());
                }
                return kept;
            });
        }
        EXPECT_THAT(holding, ::testing::IsEmpty());
        if (SecondsSince(start) > 0.1) {
            std::printf("the attempt's traces left NetworkManager's folders %.1f s after it left its list\n",
                        SecondsSince(start));
        }
    }

    std::vector<NmSandbox::Profile> before_;
    std::unique_ptr<HostProcess> host_;
};

ModemSandbox::Modem WithoutConnections() {
    ModemSandbox::Modem modem;
    modem.baseConnections = false;
    return modem;
}

using ModemOnMachineAsUserTest = ModemUserTest;

TEST_F(ModemOnMachineAsUserTest, ProfileAloneBuildsTheAttemptsConnection) {
    ASSERT_FALSE(std::filesystem::exists("/dev/ppp")) << "this case needs a kernel without PPP (the call fails there)";
    ASSERT_NO_FATAL_FAILURE(StartAsUser(WithoutConnections()));
    ASSERT_TRUE(std::all_of(before_.begin(), before_.end(), [](const NmSandbox::Profile& p) { return p.external; }))
        << "NetworkManager has connections of its configuration: " << Ids(before_);
    const ProfileTexts texts = HostProfile();
    const auto start = Clock::now();
    ASSERT_EQ(host_->Connect(texts), 0);
    const std::map<std::string, std::string> built = BuiltConnection(texts.connection, 10s);
    ASSERT_FALSE(built.empty()) << "NetworkManager never had a connection \"Internet\"";
    auto setting = [&](const char* key) { return built.count(key) ? built.at(key) : "(none)"; };
    EXPECT_EQ(setting("connection.type"), "'gsm'");
    EXPECT_EQ(setting("connection.permissions"), "['user:" + OrdinaryAccount().name + ":']");
    EXPECT_EQ(setting("gsm.number"), "'*99#'");
    EXPECT_EQ(setting("gsm.username"), "'user'");
    EXPECT_EQ(setting("gsm.password-flags"), "1");
    EXPECT_EQ(setting("gsm.password"), "(none)") << "NetworkManager holds the password";
    const unsigned flags = built.count("Flags") ? static_cast<unsigned>(std::stoul(built.at("Flags"))) : 0;
    EXPECT_EQ(flags & (kFlagUnsaved | kFlagVolatile), kFlagUnsaved | kFlagVolatile) << "flags " << flags;
    // Without PPP in the kernel the call fails once dialled.
    const Report report = host_->WaitForReport(1, kAttemptLimit + 2s);
    std::printf("profile alone: report %d, error %d after %.1f s\n", report.progress, report.error,
                SecondsSince(start));
    EXPECT_EQ(report.progress, 0);
    EXPECT_EQ(report.error, NdisNmError::kPppFailed);
    ExpectNothingOfTheAttemptLeft(texts);
}

// An empty APN: the modem is given the APN the provider database lists for
// its network, with the profile's user name and without one.
// (NetworkManager 1.42 clears gsm.auto-config in a connection that has a
// user name: with one the APN cannot come from auto-config.)
class ModemUserApnTest : public ModemUserTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ModemUserApnTest, EmptyApnIsTheProviderDatabases) {
    ASSERT_FALSE(std::filesystem::exists("/dev/ppp")) << "this case needs a kernel without PPP (the call fails there)";
    const std::string apn = DatabaseApn();
    ASSERT_FALSE(apn.empty()) << "the provider database lists no APN for " << ModemSandbox::kOperator
                              << ": apt-get install mobile-broadband-provider-info";
    ASSERT_NO_FATAL_FAILURE(StartAsUser(WithoutConnections()));
    ProfileTexts texts = HostProfile();
    texts.user = GetParam();
    ASSERT_EQ(host_->Connect(texts), 0);
    const Report report = host_->WaitForReport(1, kAttemptLimit + 2s);
    EXPECT_EQ(report.error, NdisNmError::kPppFailed) << "the call was not dialled";
    EXPECT_THAT(ApnsGiven(sandbox_->ModemLog()), ::testing::Contains(apn))
        << "the modem was not given the database's APN " << apn;
    ExpectNothingOfTheAttemptLeft(texts);
}

INSTANTIATE_TEST_SUITE_P(UserNames, ModemUserApnTest, ::testing::Values("user", ""),
                         [](const ::testing::TestParamInfo<const char*>& row) {
                             return std::string(*row.param != '\0' ? "WithUserName" : "WithoutUserName");
                         });

// Each end of an attempt on a built connection, before it came up: it is
// gone from NetworkManager and from its folders.
struct UserEndCase {
    const char* name;
    const char* registration;
    bool (*end)(HostProcess&);
    int32_t error;  // the report's error; -1: no report
};

void PrintTo(const UserEndCase& c, std::ostream* out) {
    *out << c.name;
}

class ModemUserEndTest : public ModemUserTest, public ::testing::WithParamInterface<UserEndCase> {};

TEST_P(ModemUserEndTest, LeavesNothingOfTheAttempt) {
    const UserEndCase& c = GetParam();
    ModemSandbox::Modem modem = WithoutConnections();
    modem.registration = c.registration;
    ASSERT_NO_FATAL_FAILURE(StartAsUser(modem));
    const ProfileTexts texts = HostProfile();
    ASSERT_EQ(host_->Connect(texts), 0);
    if (c.end != nullptr) {
        ASSERT_FALSE(BuiltConnection(texts.connection, 10s).empty()) << "NetworkManager never had the connection";
        ASSERT_TRUE(ModemActivating()) << "the attempt did not reach the modem";
        EXPECT_TRUE(c.end(*host_));
    }
    if (c.error >= 0) {
        const Report report = host_->WaitForReport(1, kAttemptLimit + 2s);
        EXPECT_EQ(report.progress, 0);
        EXPECT_EQ(report.error, c.error);
    }
    EXPECT_TRUE(ModemIdle()) << "NetworkManager still has the attempt (device state " << sandbox_->ModemDeviceState()
                             << ")";
    ExpectNothingOfTheAttemptLeft(texts);
    if (c.error < 0 && host_->Pid() > 0) {
        EXPECT_EQ(host_->ReportCount(), 0U);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ModemUserEndTest,
    ::testing::Values(UserEndCase{"Failed", "denied", nullptr, NdisNmError::kNotRegistered},
                      UserEndCase{"Cancelled", "searching", [](HostProcess& h) { return h.Cancel() == 0; }, -1},
                      UserEndCase{"Disconnected", "searching", [](HostProcess& h) { return h.Disconnect() == 0; }, -1},
                      UserEndCase{"Destroyed", "searching", [](HostProcess& h) { return h.Destroy() == 0; }, -1},
                      UserEndCase{"HostKilled", "searching",
                                  [](HostProcess& h) {
                                      h.Kill();
                                      return true;
                                  },
                                  -1}),
    [](const ::testing::TestParamInfo<UserEndCase>& row) { return std::string(row.param.name); });

// A caller in no local session: Debian's policy answers auth_admin for
// network-control, which without an authentication agent is a refusal. The
// module shows "7529" and the status 7 at once; NetworkManager has nothing.
TEST_F(ModemOnMachineAsUserTest, NoLocalSessionIsRefusedAtOnce) {
    ModemSandbox::Modem modem = WithoutConnections();
    modem.session = NmSandbox::Session::None;
    ASSERT_NO_FATAL_FAILURE(StartAsUser(modem));
    const ProfileTexts texts = HostProfile();
    auto start = Clock::now();
    EXPECT_EQ(host_->Connect(texts), NdisNmError::kRefused);
    std::printf("no local session: NdisConnect answered after %.3f s\n", SecondsSince(start));
    ASSERT_TRUE(host_->LoadModule(texts));
    start = Clock::now();
    EXPECT_FALSE(host_->ModuleConnect());
    std::printf("no local session: the module's Connect answered after %.3f s\n", SecondsSince(start));
    EXPECT_THAT(host_->Messages(), ::testing::ElementsAre(::testing::_, "The connection was refused."));
    ASSERT_TRUE(host_->WaitForStatuses(1, 5s));
    EXPECT_EQ(host_->Statuses().at(0).first, 7);
    EXPECT_EQ(host_->UnloadModule(), 0);
    EXPECT_EQ(host_->ReportCount(), 0U);
    EXPECT_EQ(sandbox_->ModemDeviceState(), kDeviceDisconnected);
    ExpectNothingOfTheAttemptLeft(texts);
}

// Debian's policy gives an inactive local session network-control and
// settings.modify.own (allow_inactive "yes"): the attempt is made.
TEST_F(ModemOnMachineAsUserTest, InactiveLocalSessionMakesTheAttempt) {
    ModemSandbox::Modem modem = WithoutConnections();
    modem.session = NmSandbox::Session::Inactive;
    modem.registration = "searching";
    ASSERT_NO_FATAL_FAILURE(StartAsUser(modem));
    const ProfileTexts texts = HostProfile();
    ASSERT_EQ(host_->Connect(texts), 0);
    EXPECT_TRUE(ModemActivating()) << "the attempt did not reach the modem";
    EXPECT_EQ(host_->Cancel(), 0);
    EXPECT_TRUE(ModemIdle());
    ExpectNothingOfTheAttemptLeft(texts);
}

// An existing connection whose secrets are system-owned (flags 0, none
// stored) or agent-owned (flags 1), on a SIM that asks for its PIN: the
// library answers only agent-owned ones, NetworkManager stores neither, and
// the agent is asked a handful of times at most.
struct SecretsCase {
    const char* name;
    int flags;
    int32_t error;  // the report's
};

void PrintTo(const SecretsCase& c, std::ostream* out) {
    *out << c.name;
}

class ModemUserSecretsTest : public ModemUserTest, public ::testing::WithParamInterface<SecretsCase> {};

constexpr const char* kDistinctPin = "93718264";
constexpr const char* kDistinctPassword = "pw-7c41e9d2";

TEST_P(ModemUserSecretsTest, StoresNoneAndAsksAHandfulOfTimes) {
    const SecretsCase& c = GetParam();
    ASSERT_FALSE(std::filesystem::exists("/dev/ppp")) << "this case needs a kernel without PPP (the call fails there)";
    ModemSandbox::Modem modem = WithoutConnections();
    modem.pin = kDistinctPin;
    const std::string flags = std::to_string(c.flags);
    modem.connections = {{"Existing", "7a3c1e52-55c1-4d8e-9a0b-2f61d0c0a011",
                          "type=gsm\n[gsm]\napn=internet\nusername=user\npassword-flags=" + flags +
                              "\npin-flags=" + flags + "\n[ipv4]\nmethod=auto\n[ipv6]\nmethod=disabled\n"}};
    ASSERT_NO_FATAL_FAILURE(StartAsUser(modem));
    const ProfileTexts texts{"Existing", "user", kDistinctPassword, kDistinctPin};
    ASSERT_EQ(host_->Connect(texts), 0);
    const Report report = host_->WaitForReport(1, kAttemptLimit + 2s);
    const int requests = sandbox_->Nm().SecretRequests();
    std::printf("%s: report %d, error %d, %d secret requests\n", c.name, report.progress, report.error, requests);
    EXPECT_EQ(report.progress, 0);
    EXPECT_EQ(report.error, c.error);
    EXPECT_LE(requests, 3) << "the agent was asked " << requests << " times";
    EXPECT_TRUE(ModemIdle());
    EXPECT_THAT(sandbox_->Nm().FilesHolding({kDistinctPin, kDistinctPassword}), ::testing::IsEmpty());
}

// Flags 0: the library gives NetworkManager nothing it would store, so
// the SIM stays locked (62). Flags 1: the PIN unlocks the SIM and the call
// is dialled (70 without PPP in the kernel).
INSTANTIATE_TEST_SUITE_P(Owners, ModemUserSecretsTest,
                         ::testing::Values(SecretsCase{"SystemOwned", 0, NdisNmError::kAuthentication},
                                           SecretsCase{"AgentOwned", 1, NdisNmError::kPppFailed}),
                         [](const ::testing::TestParamInfo<SecretsCase>& row) { return std::string(row.param.name); });

// A connection of the user's own that NetworkManager brings up by itself
// once the modem is there.
NmSandbox::Additions::Connection OwnConnection() {
    return {"Own", "7a3c1e52-55c1-4d8e-9a0b-2f61d0c0a012",
            "type=gsm\nautoconnect=true\n[gsm]\napn=internet\n[ipv4]\nmethod=auto\n[ipv6]\nmethod=disabled\n"};
}

// The modem is busy with another connection, still activating (no network
// yet): 55 at once; that attempt goes on, nothing is added.
TEST_F(ModemOnMachineAsUserTest, ModemActivatingAnotherConnectionAnswers55) {
    ModemSandbox::Modem modem = WithoutConnections();
    modem.registration = "searching";
    modem.connections = {OwnConnection()};
    ASSERT_NO_FATAL_FAILURE(StartAsUser(modem));
    ASSERT_TRUE(WithinLimit([&] { return sandbox_->Nm().ActiveState("Own") == kActivating; }, 20s))
        << "NetworkManager did not start \"Own\" by itself";
    const auto start = Clock::now();
    EXPECT_EQ(host_->Connect(HostProfile()), NdisNmError::kModemBusy);
    std::printf("modem activating another connection: NdisConnect answered after %.3f s\n", SecondsSince(start));
    EXPECT_EQ(sandbox_->Nm().ActiveState("Own"), kActivating);
    EXPECT_TRUE(sandbox_->Nm().Connections() == before_) << Ids(sandbox_->Nm().Connections());
    EXPECT_EQ(host_->ReportCount(), 0U);
}

// --- The same in the VM: the data call ---

using ModemDataCallAsUserTest = ModemUserTest;

TEST_F(ModemDataCallAsUserTest, ProfileAloneDialsAndLeavesNothing) {
    ASSERT_NO_FATAL_FAILURE(StartAsUser(WithoutConnections()));
    const ProfileTexts texts = HostProfile();
    const auto start = Clock::now();
    ASSERT_EQ(host_->Connect(texts), 0);
    const Report report = host_->WaitForReport(1, 30s);
    std::printf("profile alone: connected after %.1f s\n", SecondsSince(start));
    ASSERT_EQ(report.progress, 1) << "error " << report.error;
    EXPECT_EQ(host_->State(), 1);
    EXPECT_EQ(sandbox_->Nm().ActiveState(texts.connection), kActivated);
    EXPECT_EQ(host_->Disconnect(), 0);
    EXPECT_TRUE(ModemIdle());
    EXPECT_FALSE(host_->EventSet());
    // The connection was up: NetworkManager keeps its activation time.
    ExpectNothingOfTheAttemptLeft(texts, true);
}

// The far end's account is the profile's user name and password: PAP and
// CHAP with them connect; a wrong password or user name is 62.
struct UserLoginCase {
    const char* name;
    ModemSandbox::FarEndLogin login;
    const char* user;
    const char* password;
    int32_t progress;
};

void PrintTo(const UserLoginCase& c, std::ostream* out) {
    *out << c.name;
}

class ModemUserLoginTest : public ModemUserTest, public ::testing::WithParamInterface<UserLoginCase> {};

TEST_P(ModemUserLoginTest, ReportsTheOutcomeAndLeavesNothing) {
    const UserLoginCase& c = GetParam();
    ModemSandbox::Modem modem = WithoutConnections();
    modem.login = c.login;
    modem.user = "user";
    modem.password = "secret";
    ASSERT_NO_FATAL_FAILURE(StartAsUser(modem));
    ProfileTexts texts = HostProfile();
    texts.user = c.user;
    texts.password = c.password;
    ASSERT_EQ(host_->Connect(texts), 0);
    const Report report = host_->WaitForReport(1, kAttemptLimit + 2s);
    ASSERT_NE(report.progress, -1) << "no report";
    EXPECT_EQ(report.progress, c.progress);
    EXPECT_EQ(report.error, c.progress == 1 ? NdisNmError::kNone : NdisNmError::kAuthentication);
    if (report.progress == 1) {
        EXPECT_EQ(host_->Disconnect(), 0);
    }
    EXPECT_TRUE(ModemIdle());
    EXPECT_FALSE(host_->EventSet());
    ExpectNothingOfTheAttemptLeft(texts, report.progress == 1);
}

INSTANTIATE_TEST_SUITE_P(
    Logins, ModemUserLoginTest,
    ::testing::Values(UserLoginCase{"PapRight", ModemSandbox::FarEndLogin::Pap, "user", "secret", 1},
                      UserLoginCase{"PapWrongPassword", ModemSandbox::FarEndLogin::Pap, "user", "wrong", 0},
                      UserLoginCase{"ChapRight", ModemSandbox::FarEndLogin::Chap, "user", "secret", 1},
                      UserLoginCase{"ChapWrongPassword", ModemSandbox::FarEndLogin::Chap, "user", "wrong", 0},
                      UserLoginCase{"ChapWrongUser", ModemSandbox::FarEndLogin::Chap, "nobody", "secret", 0}),
    [](const ::testing::TestParamInfo<UserLoginCase>& row) { return std::string(row.param.name); });

// The built connection up, then ended by the network: it is gone from
// NetworkManager and its folders.
struct UpEndCase {
    const char* name;
    bool (*end)(ModemSandbox&, HostProcess&);
    bool event;          // the registered event is set
    bool timestampKept;  // see ExpectNothingOfTheAttemptLeft
};

void PrintTo(const UpEndCase& c, std::ostream* out) {
    *out << c.name;
}

class ModemUserUpEndTest : public ModemUserTest, public ::testing::WithParamInterface<UpEndCase> {};

TEST_P(ModemUserUpEndTest, LeavesNothingOfTheConnection) {
    const UpEndCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartAsUser(WithoutConnections()));
    const ProfileTexts texts = HostProfile();
    ASSERT_EQ(host_->Connect(texts), 0);
    const Report report = host_->WaitForReport(1, 30s);
    ASSERT_EQ(report.progress, 1) << "error " << report.error;
    ASSERT_TRUE(c.end(*sandbox_, *host_));
    if (c.event) {
        EXPECT_TRUE(WithinLimit([&] { return host_->EventSet(); }, 30s)) << "the drop did not set the event";
        EXPECT_EQ(host_->State(), 0);
    }
    EXPECT_TRUE(ModemIdle());
    ExpectNothingOfTheAttemptLeft(texts, c.timestampKept);
}

INSTANTIATE_TEST_SUITE_P(Ends, ModemUserUpEndTest,
                         ::testing::Values(UpEndCase{
                             "FarEndHangsUp", [](ModemSandbox& s, HostProcess&) { return s.HangUp(); }, true, false}),
                         [](const ::testing::TestParamInfo<UpEndCase>& row) { return std::string(row.param.name); });

// The modem already carries a connection of the user's own (one that
// NetworkManager brought up by itself): 55 at once, and that connection
// stays up, nothing added.
TEST_F(ModemDataCallAsUserTest, ModemCarryingAnotherConnectionAnswers55) {
    ModemSandbox::Modem modem = WithoutConnections();
    modem.connections = {OwnConnection()};
    ASSERT_NO_FATAL_FAILURE(StartAsUser(modem));
    ASSERT_TRUE(WithinLimit([&] { return sandbox_->Nm().ActiveState("Own") == kActivated; }, 30s))
        << "NetworkManager did not bring \"Own\" up by itself";
    const auto start = Clock::now();
    EXPECT_EQ(host_->Connect(HostProfile()), NdisNmError::kModemBusy);
    std::printf("modem in use: NdisConnect answered after %.3f s\n", SecondsSince(start));
    EXPECT_EQ(sandbox_->Nm().ActiveState("Own"), kActivated);
    EXPECT_TRUE(sandbox_->Nm().Connections() == before_) << Ids(sandbox_->Nm().Connections());
    EXPECT_EQ(host_->ReportCount(), 0U);
}

}  // namespace

int main(int argc, char** argv) {
    // The bound of every attempt, read by the library.
    setenv("DIALBRIDGE_NM_ATTEMPT_LIMIT", std::to_string(kAttemptLimitSeconds).c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
