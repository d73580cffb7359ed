// The NetworkManager build of the connection library against a real
// NetworkManager in a sandbox (NmSandbox.h), driven as the module drives it;
// then the module loaded from its file with this library, through one whole
// life cycle. Each test has a fresh sandbox.
#include <NetConnect.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LibraryDriver.h"
#include "LoadedModule.h"
#include "NDISAPI.h"
#include "NdisNmErrors.h"
#include "NmSandbox.h"
#include "RecordingListener.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kManagedSuffix = std::string(" (") + NmSandbox::kManaged + ")";
// NM_ACTIVE_CONNECTION_STATE_ACTIVATED, NM_DEVICE_STATE_IP_CONFIG.
constexpr int kActivated = 2;
constexpr int kDeviceIpConfig = 70;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Figures of this run by name, printed at its end.
std::mutex g_figuresMutex;
std::map<std::string, std::vector<double>> g_figures;  // guarded by g_figuresMutex

void Record(const std::string& what, double milliseconds) {
    std::lock_guard lock(g_figuresMutex);
    g_figures[what].push_back(milliseconds);
}

// The library's name for the managed device ("<kind> (veth-managed)"); empty
// while it is not listed.
std::string ManagedName() {
    for (const std::string& name : LibraryDevices()) {
        if (EndsWith(name, kManagedSuffix)) {
            return name;
        }
    }
    return {};
}

class NmRealTest : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox_ = std::make_unique<NmSandbox>();
        ASSERT_TRUE(sandbox_->Ready()) << sandbox_->Error();
        event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(event_, nullptr);
        ASSERT_EQ(NdisConnectionNotification(event_, 2), 0);
    }

    void TearDown() override {
        NdisDestroyInstance();
        if (event_ != nullptr) {
            CloseHandle(event_);
        }
        if (HasFailure() && sandbox_ && sandbox_->Ready()) {
            std::printf("%s", sandbox_->Log().c_str());
        }
        sandbox_.reset();
    }

    // Connects `profile` and waits for its report: connected, on a thread of
    // the library. The time from the call to the report is recorded.
    void ConnectAndExpectConnected(const std::string& profile) {
        const size_t count = reports_.Count() + 1;
        const auto start = Clock::now();
        ASSERT_EQ(Connect(profile), 0);
        const Report report = reports_.WaitFor(count);
        Record("activation, NdisConnect to the connected report", MillisecondsSince(start));
        ASSERT_EQ(report.progress, 1) << "error " << report.error;
        EXPECT_EQ(report.error, 0);
        EXPECT_NE(report.thread, std::this_thread::get_id());
        EXPECT_EQ(NdisGetConnState(), 1);
        EXPECT_EQ(sandbox_->ActiveState(NmSandbox::kOffice), kActivated);
    }

    bool EventSet(DWORD milliseconds) { return WaitForSingleObject(event_, milliseconds) == WAIT_OBJECT_0; }

    std::unique_ptr<NmSandbox> sandbox_;
    Reports reports_;
    HANDLE event_ = nullptr;
};

TEST_F(NmRealTest, DeviceListHoldsTheManagedDeviceAndLeavesOutTheUnmanagedOne) {
    const std::vector<std::string> names = LibraryDevices();
    EXPECT_EQ(names.size(), 1U) << "expected only the device NetworkManager manages: " << NmSandbox::kUnmanaged
                                << " is marked unmanaged in its configuration (unmanaged-devices), and loopback is "
                                   "left out; listed: "
                                << ::testing::PrintToString(names);
    ASSERT_FALSE(names.empty());
    EXPECT_TRUE(EndsWith(names[0], kManagedSuffix)) << names[0];
    EXPECT_STREQ(NdisGetDeviceName(5), "");
}

TEST_F(NmRealTest, ConnectsByIdOrUuidAndDisconnectsWithoutSettingTheEvent) {
    struct Case {
        const char* profile;
        bool selectDevice;
    };
    EXPECT_EQ(NdisDisconnect(), NdisNmError::kNothingToDo);
    for (const Case& c : {Case{NmSandbox::kOffice, true}, Case{NmSandbox::kOfficeUuid, false}}) {
        SCOPED_TRACE(c.profile);
        if (c.selectDevice) {
            const std::string managed = ManagedName();
            ASSERT_FALSE(managed.empty());
            EXPECT_EQ(NdisSelectDevice(managed.c_str()), 0);
        }
        ASSERT_NO_FATAL_FAILURE(ConnectAndExpectConnected(c.profile));
        const size_t reports = reports_.Count();
        EXPECT_EQ(NdisDisconnect(), 0);
        EXPECT_NE(NdisGetConnState(), 1);
        EXPECT_TRUE(WithinLimit([&] { return sandbox_->ActiveState(NmSandbox::kOffice) < 0; }, 10s))
            << "the connection is still up in NetworkManager";
        EXPECT_FALSE(EventSet(0)) << "a deliberate disconnect set the event";
        EXPECT_EQ(reports_.Count(), reports) << "a deliberate disconnect sent a report";
    }
}

TEST_F(NmRealTest, RequestsNoDeviceCanCarryOrNamingNoConnectionAreRefusedAtOnce) {
    struct Case {
        const char* what;
        std::string profile;
        bool selectManaged;
        int32_t code;
    };
    // The selecting row comes last: a selection holds for later attempts.
    const std::vector<Case> cases = {
        {"a connection bound to the unmanaged interface, NetworkManager choosing", NmSandbox::kElsewhere, false,
         NdisNmError::kNoDevice},
        {"mobile broadband without a modem", NmSandbox::kMobile, false, NdisNmError::kNoDevice},
        // A name NetworkManager does not have makes the library build a
        // mobile broadband connection, which no device here can carry.
        {"an id NetworkManager does not have", "Nowhere", false, NdisNmError::kNoDevice},
        {"an empty text1", "", false, NdisNmError::kNoDevice},
        // NetworkManager answers UnknownConnection, "Connection 'Elsewhere'
        // is not available on device veth-managed because ...": the
        // connection exists, the selected device cannot carry it.
        {"a connection bound to the unmanaged interface on the selected managed device", NmSandbox::kElsewhere, true,
         NdisNmError::kNoDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.selectManaged) {
            const std::string managed = ManagedName();
            ASSERT_FALSE(managed.empty());
            ASSERT_EQ(NdisSelectDevice(managed.c_str()), 0);
        }
        EXPECT_EQ(Connect(c.profile), c.code) << "for " << c.what;
        EXPECT_NE(NdisGetConnState(), 1);
    }
    EXPECT_EQ(reports_.Count(), 0U);
    EXPECT_EQ(sandbox_->ActiveState(NmSandbox::kElsewhere), -1);
    EXPECT_FALSE(EventSet(0));
}

// An attempt NetworkManager accepts and then fails: the report carries the
// code for the real cause. For Ethernet NetworkManager ends the active
// connection with reason 3 (device disconnected) in both cases; the cause is
// in the device's own state reason.
struct FailureCase {
    const char* name;
    const char* cause;
    int32_t code;
    bool removeDevice;  // removed once the device waits for DHCP
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class NmRealFailureTest : public NmRealTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(NmRealFailureTest, ReportsTheCodeForTheCause) {
    const FailureCase& c = GetParam();
    const auto start = Clock::now();
    ASSERT_EQ(Connect(NmSandbox::kDhcp), 0);
    if (c.removeDevice) {
        ASSERT_TRUE(WithinLimit([&] { return sandbox_->ManagedDeviceState() == kDeviceIpConfig; }, 10s));
        ASSERT_TRUE(sandbox_->RemoveManaged()) << sandbox_->Error();
    }
    const Report report = reports_.WaitFor(1);
    Record(std::string("failure report, ") + c.name, MillisecondsSince(start));
    ASSERT_NE(report.progress, -1) << "no report within the limit";
    EXPECT_EQ(report.progress, 0);
    EXPECT_EQ(report.error, c.code) << "expected the code for " << c.cause << " (the device's StateReason), got "
                                    << report.error;
    EXPECT_NE(NdisGetConnState(), 1);
    EXPECT_FALSE(EventSet(0)) << "an attempt that never came up is no drop";
}

INSTANTIATE_TEST_SUITE_P(Causes, NmRealFailureTest,
                         ::testing::Values(FailureCase{"DhcpWithoutAnswer", "IP configuration unavailable",
                                                       NdisNmError::kIpConfig, false},
                                           FailureCase{"DeviceRemovedWhileActivating", "the device removed",
                                                       NdisNmError::kDeviceRemoved, true}),
                         [](const ::testing::TestParamInfo<FailureCase>& row) { return std::string(row.param.name); });

// A drop of the connected "Office", each way it happens outside the host:
// the registered event is set, with no progress report.
struct DropCase {
    const char* name;
    std::function<bool(NmSandbox&)> drop;
};

void PrintTo(const DropCase& c, std::ostream* out) {
    *out << c.name;
}

class NmRealDropTest : public NmRealTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(NmRealDropTest, SetsTheEvent) {
    ASSERT_NO_FATAL_FAILURE(ConnectAndExpectConnected(NmSandbox::kOffice));
    ASSERT_FALSE(EventSet(0));
    const auto start = Clock::now();
    ASSERT_TRUE(GetParam().drop(*sandbox_)) << sandbox_->Error();
    ASSERT_TRUE(EventSet(30000)) << "the drop did not set the event";
    Record(std::string("drop to event, ") + GetParam().name, MillisecondsSince(start));
    EXPECT_NE(NdisGetConnState(), 1);
    EXPECT_EQ(reports_.Count(), 1U) << "a drop is no progress report";
    EXPECT_EQ(NdisDisconnect(), NdisNmError::kNothingToDo);
}

INSTANTIATE_TEST_SUITE_P(Ways, NmRealDropTest,
                         ::testing::Values(DropCase{"CarrierLoss", [](NmSandbox& s) { return s.CarrierOff(); }},
                                           DropCase{"NmcliConnectionDown",
                                                    [](NmSandbox& s) {
                                                        return s.Nmcli({"connection", "down", NmSandbox::kOffice});
                                                    }},
                                           DropCase{"DeviceRemoved", [](NmSandbox& s) { return s.RemoveManaged(); }},
                                           DropCase{"DaemonStopped",
                                                    [](NmSandbox& s) {
                                                        s.StopDaemon();
                                                        return !s.DaemonRunning();
                                                    }}),
                         [](const ::testing::TestParamInfo<DropCase>& row) { return std::string(row.param.name); });

TEST_F(NmRealTest, CancelStopsAnAttemptStillActivating) {
    EXPECT_EQ(NdisCancelConnect(), NdisNmError::kNothingToDo);
    const auto start = Clock::now();
    ASSERT_EQ(Connect(NmSandbox::kDhcp), 0);
    EXPECT_EQ(NdisCancelConnect(), 0);
    EXPECT_TRUE(WithinLimit([&] { return sandbox_->ActiveState(NmSandbox::kDhcp) < 0; }, 10s))
        << "NetworkManager still has the attempt";
    // Past the moment the DHCP attempt would have failed, with margin: the
    // cancelled attempt reports nothing.
    std::this_thread::sleep_until(start + 3500ms);
    EXPECT_EQ(reports_.Count(), 0U);
    EXPECT_FALSE(EventSet(0));
    ASSERT_NO_FATAL_FAILURE(ConnectAndExpectConnected(NmSandbox::kOffice));
    EXPECT_EQ(NdisCancelConnect(), NdisNmError::kNothingToDo) << "a connection that is up is no attempt to cancel";
    EXPECT_EQ(NdisGetConnState(), 1);
}

TEST_F(NmRealTest, DaemonRestartedIsPickedUp) {
    ASSERT_NO_FATAL_FAILURE(ConnectAndExpectConnected(NmSandbox::kOffice));
    sandbox_->StopDaemon();
    ASSERT_TRUE(EventSet(30000));
    EXPECT_EQ(Connect(NmSandbox::kOffice), NdisNmError::kNotRunning);
    EXPECT_TRUE(WithinLimit([] { return LibraryDevices().empty(); }, 10s));

    ASSERT_TRUE(sandbox_->StartDaemon()) << sandbox_->Error();
    const auto start = Clock::now();
    ASSERT_TRUE(WithinLimit([] { return !ManagedName().empty(); }, 20s)) << "the device did not come back";
    Record("restarted daemon to its device listed", MillisecondsSince(start));
    ResetEvent(event_);
    // libnm learns of the connections some milliseconds after the devices:
    // until then the name is no connection, and the mobile broadband
    // connection the library builds for it has no device here.
    const size_t count = reports_.Count() + 1;
    ASSERT_TRUE(WithinLimit([] { return Connect(NmSandbox::kOffice) != NdisNmError::kNoDevice; }, 20s));
    Record("restarted daemon to the connection accepted", MillisecondsSince(start));
    const Report report = reports_.WaitFor(count);
    EXPECT_EQ(report.progress, 1);
    EXPECT_EQ(NdisGetConnState(), 1);
    EXPECT_FALSE(EventSet(0));
}

// --- The host as an ordinary user ---

// The lines of the PolicyKit stand-in's log: one per check it answered.
std::string PolicyLog(const NmSandbox& sandbox) {
    std::ifstream in(sandbox.Folder() + "/polkit.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The host process runs under an ordinary uid, and NetworkManager asks the
// PolicyKit stand-in, which answers as Debian's policy: network-control is
// "yes" for a local session, active or inactive (allow_active and
// allow_inactive), and auth_admin for a caller in no local session
// (allow_any), which without an authentication agent is a refusal: 38 at
// once, through the library and through the module ("7529", status 7).
struct SessionCase {
    const char* name;
    NmSandbox::Session session;
    bool allowed;
};

void PrintTo(const SessionCase& c, std::ostream* out) {
    *out << c.name;
}

class NmRealOrdinaryUserTest : public NmRealTest, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(NmRealOrdinaryUserTest, ActivatesAnExistingConnectionAsThePolicyAnswers) {
    const SessionCase& c = GetParam();
    ASSERT_TRUE(sandbox_->SetSession(c.session));
    HostProcess host;
    ASSERT_TRUE(host.Start(sandbox_->Folder())) << host.Error();
    ASSERT_NE(host.Uid(), 0U);
    EXPECT_EQ(host.Uid(), OrdinaryAccount().uid);
    const ProfileTexts office{NmSandbox::kOffice, {}, {}, {}};
    const int32_t code = host.Connect(office);
    EXPECT_THAT(PolicyLog(*sandbox_), ::testing::HasSubstr("uid " + std::to_string(host.Uid()) +
                                                           ", org.freedesktop.NetworkManager.network-control"))
        << "NetworkManager did not ask the policy for the ordinary user's request";
    if (!c.allowed) {
        EXPECT_EQ(code, NdisNmError::kRefused);
        EXPECT_EQ(host.State(), 0);
        ASSERT_TRUE(host.LoadModule(office));
        EXPECT_FALSE(host.ModuleConnect());
        EXPECT_EQ(host.Messages().size(), 2U);
        if (!host.Messages().empty()) {
            EXPECT_EQ(host.Messages().back(), "The connection was refused.");
        }
        ASSERT_TRUE(host.WaitForStatuses(1, 5s));
        EXPECT_EQ(host.Statuses().at(0).first, 7);
        EXPECT_EQ(host.UnloadModule(), 0);
        EXPECT_EQ(sandbox_->ActiveState(NmSandbox::kOffice), -1);
        EXPECT_EQ(host.ReportCount(), 0U);
        return;
    }
    ASSERT_EQ(code, 0);
    const Report report = host.WaitForReport(1, 30s);
    ASSERT_EQ(report.progress, 1) << "error " << report.error;
    EXPECT_EQ(host.State(), 1);
    EXPECT_EQ(sandbox_->ActiveState(NmSandbox::kOffice), kActivated);
    EXPECT_EQ(host.Disconnect(), 0);
    EXPECT_TRUE(WithinLimit([&] { return sandbox_->ActiveState(NmSandbox::kOffice) < 0; }, 10s));
    EXPECT_FALSE(host.EventSet());
}

INSTANTIATE_TEST_SUITE_P(Sessions, NmRealOrdinaryUserTest,
                         ::testing::Values(SessionCase{"ActiveLocalSession", NmSandbox::Session::Active, true},
                                           SessionCase{"InactiveLocalSession", NmSandbox::Session::Inactive, true},
                                           SessionCase{"NoLocalSession", NmSandbox::Session::None, false}),
                         [](const ::testing::TestParamInfo<SessionCase>& row) { return std::string(row.param.name); });

// --- The module, loaded from its file over this library ---

TEST_F(NmRealTest, ModuleLifeCycleOverTheRealDaemon) {
    // The profile "Internet" names the NetworkManager connection (its text1).
    LoadedModule loaded;
    ASSERT_NO_FATAL_FAILURE(loaded.Load(LoadedModule::Library::AlreadyLinked, Wide(NmSandbox::kOffice)));
    INDISService* ndis = loaded.Ndis();
    RecordingListener& listener = loaded.Listener();

    // Connect, then the connected report from the library's thread.
    const auto start = Clock::now();
    ASSERT_TRUE(ndis->Connect(L"Internet"));
    ASSERT_TRUE(listener.WaitForStatusEvents(1));
    Record("module: Connect to the listener's connected report", MillisecondsSince(start));
    const ListenerEvent connected = listener.StatusEvents().at(0);
    ASSERT_NO_FATAL_FAILURE(loaded.ExpectReportFromLibrary(connected, 1));
    EXPECT_EQ(connected.records[0].deviceName, Wide(ManagedName()));
    EXPECT_EQ(sandbox_->ActiveState(NmSandbox::kOffice), kActivated);

    ASSERT_NO_FATAL_FAILURE(loaded.ExpectConnectedStatus());

    // The module's list is the library's, in its order.
    std::vector<std::wstring> expected;
    for (const std::string& name : LibraryDevices()) {
        expected.push_back(Wide(name));
    }
    const std::vector<std::wstring> devices = ModuleDevices(ndis);
    EXPECT_EQ(devices, expected);
    EXPECT_NE(std::find(devices.begin(), devices.end(), Wide(ManagedName())), devices.end());

    // Disconnect: reported on the host's thread; the connection goes down.
    ASSERT_NO_FATAL_FAILURE(loaded.ExpectDisconnectReported());
    EXPECT_TRUE(WithinLimit([&] { return sandbox_->ActiveState(NmSandbox::kOffice) < 0; }, 10s));
    EXPECT_EQ(ndis->GetConnectStatus(), nullptr);

    // A profile naming no NetworkManager connection is refused at once.
    ASSERT_NO_FATAL_FAILURE(loaded.ExpectStaleRefused());

    // Connected again, then the carrier goes: the worker reports the drop.
    listener.Clear();
    ASSERT_TRUE(ndis->Connect(L"Internet"));
    ASSERT_TRUE(listener.WaitForStatusEvents(1));
    ASSERT_EQ(listener.StatusEvents().at(0).records.at(0).status, 1);
    const auto dropStart = Clock::now();
    ASSERT_TRUE(sandbox_->CarrierOff()) << sandbox_->Error();
    ASSERT_TRUE(listener.WaitForStatusEvents(2));
    Record("module: carrier loss to the listener's report", MillisecondsSince(dropStart));
    const ListenerEvent dropped = listener.StatusEvents().at(1);
    ASSERT_NO_FATAL_FAILURE(loaded.ExpectReportFromLibrary(dropped, 0));
    EXPECT_NE(dropped.threadId, connected.threadId);
    EXPECT_EQ(ndis->GetConnectStatus(), nullptr);

    loaded.Unload();
}

// The run's figures, for the record.
class FigureReport : public ::testing::Environment {
public:
    void TearDown() override {
        const NmSandbox::Figures sandbox = NmSandbox::AllFigures();
        std::lock_guard lock(g_figuresMutex);
        g_figures["sandbox set-up"] = sandbox.setUp;
        g_figures["sandbox teardown"] = sandbox.tearDown;
        g_figures["daemon start to its bus name"] = sandbox.nameOwned;
        g_figures["daemon start to the device managed"] = sandbox.deviceManaged;
        for (const auto& [what, times] : g_figures) {
            if (times.empty()) {
                continue;
            }
            double sum = 0;
            for (double t : times) {
                sum += t;
            }
            std::printf("real NetworkManager: %s: %zu, %.1f to %.1f ms, mean %.1f ms\n", what.c_str(), times.size(),
                        *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()),
                        sum / static_cast<double>(times.size()));
        }
    }
};

const auto* const g_report = ::testing::AddGlobalTestEnvironment(new FigureReport);

}  // namespace
