// Host code that throws: listeners on each reporting thread and each host
// service the module calls. Every row checks the operation's plain answer,
// that the other listener still got the report, that every host object was
// given back, and that the service still works afterwards.
#include <BasePlugin.h>
#include <NetConnect.h>
#include <Notify.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "AllocFailure.h"
#include "ModuleFixture.h"
#include "ServiceTestSupport.h"

namespace moduletest {
namespace {

// Which listener report throws.
enum class ListenerThrows { Nothing, OnMessage, OnConnectStatus };

// Declared ahead because the two types need each other: a row's operation takes the fixture, and
// the fixture's base is built on the row type.
class HostExceptionsTest;

// One row names what throws, what to do meanwhile and what must come of it. The host fault and the
// listener fault are set separately, so a row can have both, as TraceWrite does.
struct HostThrowRow {
    const char* label;
    HostThrow host;
    ListenerThrows listener;
    // The operation; its answer is compared with `expected`.
    std::function<bool(HostExceptionsTest&)> operation;
    // False in the rows where the fault keeps the profile from being found or accepted; the other
    // faults leave the operation's success untouched.
    bool expected;
    // What the other listener heard, as Describe shows it.
    std::vector<std::wstring> heard;
    // The trace lines written, in order.
    std::vector<std::string> traces;
    // Further checks for a single row. Empty by default, so it is tested before the call: calling
    // an empty std::function throws.
    std::function<void()> check = {};
};

constexpr const wchar_t* kAnnounce = L"Connecting to Internet...";
// Must equal the first name given to the library in SetUp, since the expected status records carry
// it.
constexpr const wchar_t* kDevice = L"Ethernet adapter";
constexpr const char* kMessageTrace = "CNDISServiceImpl::BroadcastMessage listener exception!";
constexpr const char* kStatusTrace = "CNDISServiceImpl::BroadcastStatus listener exception!";

class HostExceptionsTest : public ::testing::TestWithParam<HostThrowRow> {
protected:
    void SetUp() override {
        NdisSimReset();
        ndissim::SetDevices({"Ethernet adapter", "Data modem VORTAN 7"});
        watch.Attach();
        host.SetDialbridgeMessages();
        ProfileData profile = TypicalProfile();
        host.SetProfile(L"Internet", profile);
        // Set before the plug-in exists, so that Initialize already meets the fault; the row for
        // the device manager's registration depends on this. The messages and the profile are in
        // place by then.
        host.SetThrowing(GetParam().host);
        plugin = CreatePlugin();
        // A failed ASSERT in SetUp skips the test body, but TearDown still runs, which is why that
        // checks plugin for null.
        ASSERT_NE(plugin, nullptr);
        plugin->SetHost(host.Host());
        ASSERT_TRUE(plugin->Initialize()) << "a throwing device manager fails nothing";
        IBaseInterface* face = nullptr;
        ASSERT_TRUE(plugin->GetInterface(kInterfaceNDISService, &face));
        service = dynamic_cast<INDISService*>(face);
        ASSERT_NE(service, nullptr);
        // Cleared so that the second lookup cannot pass on the pointer left by the first.
        face = nullptr;
        ASSERT_TRUE(plugin->GetInterface(kInterfaceNotifySink, &face));
        notify = dynamic_cast<INotifySink*>(face);
        ASSERT_NE(notify, nullptr);

        const ListenerThrows which = GetParam().listener;
        // Any event that is not a message counts as a status report. With ListenerThrows::Nothing
        // neither condition holds, and the listener just records.
        thrower.SetHook([which](const ListenerEvent& event) {
            const bool message = event.kind == ListenerEvent::Kind::Message;
            if ((which == ListenerThrows::OnMessage && message) ||
                (which == ListenerThrows::OnConnectStatus && !message)) {
                throw std::runtime_error("listener fault");
            }
        });
        // The throwing listener is registered ahead of the other, so a fault that broke off the
        // broadcast would keep the report from the second one.
        ASSERT_TRUE(service->AddEventSink(&thrower));
        ASSERT_TRUE(service->AddEventSink(&other));
    }

    void TearDown() override {
        // The plug-in ends first: only then can the host tell whether every object it handed out
        // came back. The listeners are members of the fixture and so outlive the plug-in.
        if (plugin != nullptr) {
            EndPlugin(plugin);
        }
        EXPECT_TRUE(host.AllReleased()) << "a host object was kept";
        EXPECT_EQ(host.MisuseCount(), 0);
        NdisSimReset();
    }

public:
    // Public because the operations in the rows are a free function and lambdas outside the class.
    SampleHost host;
    RecordingListener thrower;
    RecordingListener other;
    LibraryWatch watch;
    IBasePlugin* plugin = nullptr;
    INDISService* service = nullptr;
    INotifySink* notify = nullptr;
};

bool ConnectInternet(HostExceptionsTest& t) {
    return t.service->Connect(L"Internet");
}

std::vector<HostThrowRow> Rows() {
    const std::wstring announce = Message(kAnnounce);
    const std::wstring noProfile = Message(DialbridgeText::kNoProfile);
    return {
        {"ListenerOnMessageInConnect",
         HostThrow::Nothing,
         ListenerThrows::OnMessage,
         ConnectInternet,
         true,
         {announce},
         {kMessageTrace},
         [] { EXPECT_EQ(NdisSimCountCalls(NDISSIM_CONNECT), 1) << "the attempt went on"; }},
        {"ListenerOnConnectStatusInDisconnect",
         HostThrow::Nothing,
         ListenerThrows::OnConnectStatus,
         [](HostExceptionsTest& t) { return t.service->Disconnect(0); },
         true,
         {StatusSet(L"", kDevice, 0)},
         {kStatusTrace}},
        {"ListenerOnConnectStatusOnTheLibraryThread",
         HostThrow::Nothing,
         ListenerThrows::OnConnectStatus,
         [](HostExceptionsTest& t) { return t.service->Connect(L"Internet") && NdisSimFireProgress(1, 0, 1) == 0; },
         true,
         {announce, StatusSet(L"Internet", kDevice, 1)},
         {kStatusTrace}},
        {"ListenerOnConnectStatusOnTheWorkerThread",
         HostThrow::Nothing,
         ListenerThrows::OnConnectStatus,
         [](HostExceptionsTest& t) {
             return t.service->Connect(L"Internet") && t.watch.WaitForCalls(NDISSIM_CONNECTION_NOTIFICATION, 1) &&
                    NdisSimSignalDrop() == 0 && t.other.WaitForStatusEvents(1);
         },
         true,
         {announce, StatusSet(L"Internet", kDevice, 0)},
         {kStatusTrace}},
        {"QueryServiceForTheProfileManager",
         HostThrow::ProfileMgrLookup,
         ListenerThrows::Nothing,
         ConnectInternet,
         false,
         {announce, noProfile},
         {}},
        {"GetProfile",
         HostThrow::GetProfile,
         ListenerThrows::Nothing,
         ConnectInternet,
         false,
         {announce, noProfile},
         {}},
        {"ProfileIsValid",
         HostThrow::IsValid,
         ListenerThrows::Nothing,
         ConnectInternet,
         false,
         {announce, noProfile},
         {}},
        {"ProfileTextGetter",
         HostThrow::ProfileText2,
         ListenerThrows::Nothing,
         ConnectInternet,
         true,
         {announce},
         {},
         [] {
             NdisSimCall call{};
             ASSERT_TRUE(FirstCallOf(NDISSIM_CONNECT, &call));
             EXPECT_EQ(ndissim::FieldText(call.params.text1), "Internet");
             EXPECT_EQ(ndissim::FieldText(call.params.text2), "") << "an absent text";
             EXPECT_EQ(ndissim::FieldText(call.params.text3), "secret");
             EXPECT_EQ(ndissim::FieldText(call.params.text5), "*99#");
             EXPECT_EQ(call.params.options, 1u);
         }},
        {"LocaleText", HostThrow::LocaleText, ListenerThrows::Nothing, ConnectInternet, true, {Message(L"")}, {}},
        {"DeviceManagerRegistration",
         HostThrow::SinkRegistration,
         ListenerThrows::Nothing,
         [](HostExceptionsTest& t) {
             auto* destroy = dynamic_cast<IDestroyEvent*>(t.plugin);
             if (destroy == nullptr) {
                 return false;
             }
             destroy->OnDestroy();
             return true;
         },
         true,
         {},
         {}},
        {"TraceWrite",
         HostThrow::TraceWrite,
         ListenerThrows::OnMessage,
         [](HostExceptionsTest& t) {
             return t.service->Connect(L"Internet") && t.notify->Notify(NTF_SYS_HIBERNATEMSG, 4, 7) == 0;
         },
         true,
         {announce},
         {},
         [] {
             EXPECT_EQ(NdisSimCountCalls(NDISSIM_ON_POWERBROADCAST), 1);
             EXPECT_EQ(NdisSimCountCalls(NDISSIM_CONNECT), 1);
         }},
    };
}

TEST_P(HostExceptionsTest, AnswersPlainlyAndTheOtherListenersHearTheReport) {
    const HostThrowRow& row = GetParam();
    EXPECT_EQ(row.operation(*this), row.expected);
    // Some rows cause reports on the library's thread, so the events and traces are read after
    // this wait.
    NdisSimWaitIdle();
    // Compared as a whole and in order, so a missing, repeated or additional report fails the row.
    EXPECT_EQ(Describe(other.Events()), row.heard);
    std::vector<std::string> traces;
    for (const TraceLine& line : host.TraceLines()) {
        traces.push_back(line.text);
    }
    EXPECT_EQ(traces, row.traces);
    if (row.check) {
        row.check();
    }

    // The service still works, with nothing throwing any more.
    host.SetThrowing(HostThrow::Nothing);
    thrower.SetHook(nullptr);
    // Forgets the row's own reports, so that the one from the Disconnect below stands alone.
    other.Clear();
    EXPECT_TRUE(service->Disconnect(0));
    EXPECT_EQ(Describe(other.Events()), std::vector<std::wstring>{StatusSet(L"", kDevice, 0)});
}

INSTANTIATE_TEST_SUITE_P(Rows, HostExceptionsTest, ::testing::ValuesIn(Rows()), LabelName{});

// A broadcast reaches its listeners in batches: across batch boundaries every
// listener is called once, in registration order, and each one that throws
// (first and last of a batch among them) costs only its own call and one
// trace line.
TEST(ManyListenersTest, EveryListenerOnceInOrderAcrossBatchesThrowersSkipped) {
    NdisSimReset();
    ndissim::SetDevices({"Ethernet adapter", "Data modem VORTAN 7"});
    SampleHost host;
    host.SetDialbridgeMessages();
    host.SetProfile(L"Internet", TypicalProfile());
    // Reads the host's lines afresh at each call. They add up over the test: the later reading
    // also holds the lines from the first broadcast.
    const auto traceTexts = [&host] {
        std::vector<std::string> texts;
        for (const TraceLine& line : host.TraceLines()) {
            texts.push_back(line.text);
        }
        return texts;
    };
    IBasePlugin* plugin = CreatePlugin();
    ASSERT_NE(plugin, nullptr);
    plugin->SetHost(&host);
    ASSERT_TRUE(plugin->Initialize());
    IBaseInterface* face = nullptr;
    ASSERT_TRUE(plugin->GetInterface(kInterfaceNDISService, &face));
    auto* service = dynamic_cast<INDISService*>(face);
    ASSERT_NE(service, nullptr);

    constexpr int kListeners = 70;
    // In runs of 32, the 70 listeners fall into 0 to 31, 32 to 63 and 64 to 69; these are the
    // first and last index of each run.
    const std::vector<int> throwing = {0, 31, 32, 63, 64, 69};
    std::mutex mutex;
    std::vector<int> statusOrder;   // guarded by mutex
    std::vector<int> messageOrder;  // guarded by mutex
    // Held by pointer because the service is given each listener's address, which must stay the
    // same while this vector grows.
    std::vector<std::unique_ptr<RecordingListener>> listeners;
    for (int index = 0; index < kListeners; ++index) {
        listeners.push_back(std::make_unique<RecordingListener>());
        const bool throws = std::find(throwing.begin(), throwing.end(), index) != throwing.end();
        // The index and the flag are copied, as they end with each turn of the loop; the mutex and
        // the two order lists are shared by reference.
        listeners.back()->SetHook([&, index, throws](const ListenerEvent& event) {
            {
                // The index is noted before the throw, so a listener that throws counts as called
                // too.
                std::lock_guard lock(mutex);
                (event.kind == ListenerEvent::Kind::Message ? messageOrder : statusOrder).push_back(index);
            }
            if (throws) {
                throw std::runtime_error("listener fault");
            }
        });
        ASSERT_TRUE(service->AddEventSink(listeners.back().get()));
    }
    std::vector<int> everyListener;
    for (int index = 0; index < kListeners; ++index) {
        everyListener.push_back(index);
    }

    EXPECT_TRUE(service->Disconnect(0));
    // Equality with 0 to 69 proves both claims at once: a listener skipped or called twice changes
    // the length, and a wrong order changes the sequence.
    EXPECT_EQ(statusOrder, everyListener);
    // Six listeners throw, so six lines are expected, and nothing else has been traced so far.
    EXPECT_EQ(traceTexts(), std::vector<std::string>(throwing.size(), kStatusTrace));

    // Connect's announcement is a message broadcast, on the calling thread.
    EXPECT_TRUE(service->Connect(L"Internet"));
    NdisSimWaitIdle();
    {
        // Locked here, unlike after the first Disconnect, because a connect has been made and
        // other threads may report by now.
        std::lock_guard lock(mutex);
        EXPECT_EQ(messageOrder, everyListener);
    }
    const std::vector<std::string> traces = traceTexts();
    // Counts the message lines alone, since the six status lines of the first broadcast are still
    // in the list.
    EXPECT_EQ(std::count(traces.begin(), traces.end(), kMessageTrace), static_cast<long>(throwing.size()));

    for (auto& listener : listeners) {
        // From here on no hook touches the order lists or throws while the plug-in shuts down.
        listener->SetHook(nullptr);
    }
    // Must come before the end of the test, where the listeners and the host are destroyed.
    EndPlugin(plugin);
    EXPECT_TRUE(host.AllReleased());
    NdisSimReset();
}

// RemoveEventSink needs no memory: with every allocation failing, it still
// removes every registration, and no later broadcast calls the listener.
class RemoveEventSinkTest : public ServiceTestBase {};

TEST_F(RemoveEventSinkTest, UnderMemoryExhaustionRemovesEveryRegistration) {
    ALLOC_FAILURE_SKIP_UNDER_TSAN();
    RecordingListener removed;
    ASSERT_TRUE(service->AddEventSink(&removed));
    // Registered twice on purpose: the single RemoveEventSink below has to take away both
    // registrations.
    ASSERT_TRUE(service->AddEventSink(&removed));
    // From the first allocation on, each one fails until Disarm.
    allocfail::Arm(allocfail::Mode::FailFromNth, 1);
    const bool answer = service->RemoveEventSink(&removed);
    const bool added = service->AddEventSink(&removed);  // nor can it come back meanwhile
    // The answers are kept in variables and checked after this, because a failing assertion needs
    // memory for its own message.
    allocfail::Disarm();
    EXPECT_TRUE(answer);
    EXPECT_FALSE(added) << "AddEventSink answers false when memory is exhausted";

    EXPECT_TRUE(service->Disconnect(0));
    // If one of the two registrations had survived, the count would be 1.
    EXPECT_EQ(removed.Count(), 0u);
    EXPECT_EQ(listener.StatusEvents().size(), 1u) << "the other listener still hears";
    // Once memory is back, the listener can be registered anew, once.
    ASSERT_TRUE(service->AddEventSink(&removed));
    EXPECT_TRUE(service->Disconnect(0));
    // Exactly one report for one new registration: a leftover from before would make it two.
    EXPECT_EQ(removed.StatusEvents().size(), 1u);
    // The listener is local to this test while the service lives on until the fixture is torn
    // down, so it must be unregistered before it goes out of scope.
    ASSERT_TRUE(service->RemoveEventSink(&removed));
}

}  // namespace
}  // namespace moduletest
