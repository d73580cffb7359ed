// Host code that throws: listeners on each reporting thread and each host
// service the module calls. Every row checks the operation's plain answer,
// that the other listener still got the report, that every host object was
// given back, and that the service still works afterwards.
#include <BasePlugin.h>
#include <DeviceMgr.h>
#include <LocaleMgr.h>
#include <NetConnect.h>
#include <Notify.h>
#include <PluginHost.h>
#include <TraceService.h>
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

// Which host call throws.
enum class Throws { Nothing, QueryProfileMgr, GetProfile, IsValid, ProfileText2, LocaleText, RegisterSink, WriteTrace };

#define DIALBRIDGE_UNUSED_SLOT(name) \
    int32_t name() override {        \
        return 0;                    \
    }

// A host whose services throw where the row says; it counts the objects it
// hands out and gets back, and keeps the trace lines.
class ThrowingHost final : public IPluginHost {
public:
    std::atomic<Throws> throws{Throws::Nothing};

    int Outstanding() const { return outstanding_.load(); }
    std::vector<std::string> TraceTexts() const {
        std::lock_guard lock(mutex_);
        return traces_;
    }

    void Release() override {}
    int32_t GetLastError() override { return 0; }
    DIALBRIDGE_UNUSED_SLOT(HostOperation03)
    DIALBRIDGE_UNUSED_SLOT(HostOperation04)
    DIALBRIDGE_UNUSED_SLOT(HostOperation05)
    DIALBRIDGE_UNUSED_SLOT(HostOperation06)
    DIALBRIDGE_UNUSED_SLOT(HostOperation07)
    DIALBRIDGE_UNUSED_SLOT(HostOperation08)
    DIALBRIDGE_UNUSED_SLOT(HostOperation09)
    DIALBRIDGE_UNUSED_SLOT(HostOperation10)
    DIALBRIDGE_UNUSED_SLOT(HostOperation11)
    DIALBRIDGE_UNUSED_SLOT(HostOperation12)
    DIALBRIDGE_UNUSED_SLOT(HostOperation13)
    DIALBRIDGE_UNUSED_SLOT(HostOperation14)

    int32_t QueryService(const char* id, uint32_t, IBaseInterface** out) override {
        *out = nullptr;
        const std::string name(id);
        if (name == HostService::kProfileMgrId) {
            if (throws.load() == Throws::QueryProfileMgr) {
                throw std::runtime_error("lookup fault");
            }
            *out = HandOut(&profileMgr_);
        } else if (name == HostService::kLocaleMgrId) {
            *out = HandOut(&locale_);
        } else if (name == HostService::kDeviceMgrId) {
            *out = HandOut(&deviceMgr_);
        } else if (name == HostService::kTraceId) {
            *out = &trace_;  // never released
        }
        return 0;
    }

private:
    template <class T>
    IBaseInterface* HandOut(T* object) {
        ++outstanding_;
        return object;
    }
    void GiveBack() { --outstanding_; }
    void ThrowIf(Throws which) const {
        if (throws.load() == which) {
            throw std::runtime_error("host fault");
        }
    }

    class Profile final : public INetConnectProfile {
    public:
        explicit Profile(ThrowingHost& host) : host_(host) {}
        void Release() override { host_.GiveBack(); }
        int32_t GetLastError() override { return 0; }
        bool IsValid() override {
            host_.ThrowIf(Throws::IsValid);
            return true;
        }
        DIALBRIDGE_UNUSED_SLOT(ProfileOperation04)
        DIALBRIDGE_UNUSED_SLOT(ProfileOperation05)
        DIALBRIDGE_UNUSED_SLOT(ProfileOperation06)
        DIALBRIDGE_UNUSED_SLOT(ProfileOperation07)
        DIALBRIDGE_UNUSED_SLOT(ProfileOperation08)
        const wchar_t* GetConnectText7() override { return nullptr; }
        const wchar_t* GetConnectText8() override { return nullptr; }
        DIALBRIDGE_UNUSED_SLOT(ProfileOperation11)
        DIALBRIDGE_UNUSED_SLOT(ProfileOperation12)
        const wchar_t* GetConnectText5() override { return nullptr; }
        const wchar_t* GetConnectOption2() override { return L"false"; }
        const wchar_t* GetConnectOption1() override { return L"true"; }
        const wchar_t* GetConnectText6() override { return nullptr; }
        const wchar_t* GetConnectText1() override { return L"user"; }
        const wchar_t* GetConnectText2() override {
            host_.ThrowIf(Throws::ProfileText2);
            return L"secret";
        }
        const wchar_t* GetConnectText3() override { return L"*99#"; }
        const wchar_t* GetConnectText4() override { return nullptr; }

    private:
        ThrowingHost& host_;
    };

    class ProfileMgr final : public INetConnectProfileMgr {
    public:
        explicit ProfileMgr(ThrowingHost& host) : host_(host) {}
        void Release() override { host_.GiveBack(); }
        int32_t GetLastError() override { return 0; }
        DIALBRIDGE_UNUSED_SLOT(ProfileMgrOperation03)
        INetConnectProfile* GetProfile(const wchar_t*, uint32_t) override {
            host_.ThrowIf(Throws::GetProfile);
            host_.HandOut(&host_.profile_);
            return &host_.profile_;
        }

    private:
        ThrowingHost& host_;
    };

    class Locale final : public ILocaleMgrService {
    public:
        explicit Locale(ThrowingHost& host) : host_(host) {}
        void Release() override { host_.GiveBack(); }
        int32_t GetLastError() override { return 0; }
        DIALBRIDGE_UNUSED_SLOT(LocaleOperation03)
        DIALBRIDGE_UNUSED_SLOT(LocaleOperation04)
        DIALBRIDGE_UNUSED_SLOT(LocaleOperation05)
        DIALBRIDGE_UNUSED_SLOT(LocaleOperation06)
        // Every id's text is the id itself.
        const wchar_t* GetString(const wchar_t* id, const wchar_t*, uint32_t) override {
            host_.ThrowIf(Throws::LocaleText);
            return id;
        }

    private:
        ThrowingHost& host_;
    };

    class DeviceMgr final : public IDeviceMgr {
    public:
        explicit DeviceMgr(ThrowingHost& host) : host_(host) {}
        void Release() override { host_.GiveBack(); }
        int32_t GetLastError() override { return 0; }
        DIALBRIDGE_UNUSED_SLOT(DeviceMgrOperation03)
        DIALBRIDGE_UNUSED_SLOT(DeviceMgrOperation04)
        DIALBRIDGE_UNUSED_SLOT(DeviceMgrOperation05)
        DIALBRIDGE_UNUSED_SLOT(DeviceMgrOperation06)
        DIALBRIDGE_UNUSED_SLOT(DeviceMgrOperation07)
        DIALBRIDGE_UNUSED_SLOT(DeviceMgrOperation08)
        DIALBRIDGE_UNUSED_SLOT(DeviceMgrOperation09)
        DIALBRIDGE_UNUSED_SLOT(DeviceMgrOperation10)
        DIALBRIDGE_UNUSED_SLOT(DeviceMgrOperation11)
        DIALBRIDGE_UNUSED_SLOT(DeviceMgrOperation12)
        DIALBRIDGE_UNUSED_SLOT(DeviceMgrOperation13)
        DIALBRIDGE_UNUSED_SLOT(DeviceMgrOperation14)
        DIALBRIDGE_UNUSED_SLOT(DeviceMgrOperation15)
        bool RegisterEventSink(IDeviceMgrEvent*) override {
            host_.ThrowIf(Throws::RegisterSink);
            return true;
        }
        bool UnregisterEventSink(IDeviceMgrEvent*) override {
            host_.ThrowIf(Throws::RegisterSink);
            return true;
        }

    private:
        ThrowingHost& host_;
    };

    class Trace final : public ITraceService {
    public:
        explicit Trace(ThrowingHost& host) : host_(host) {}
        void Release() override {}
        int32_t GetLastError() override { return 0; }
        int32_t WriteTrace(int32_t, const char*, const char*, int32_t, const char* text) override {
            host_.ThrowIf(Throws::WriteTrace);
            std::lock_guard lock(host_.mutex_);
            host_.traces_.emplace_back(text);
            return 0;
        }

    private:
        ThrowingHost& host_;
    };

    std::atomic<int> outstanding_{0};
    Profile profile_{*this};
    ProfileMgr profileMgr_{*this};
    Locale locale_{*this};
    DeviceMgr deviceMgr_{*this};
    Trace trace_{*this};
    mutable std::mutex mutex_;
    std::vector<std::string> traces_;  // guarded by mutex_
};

#undef DIALBRIDGE_UNUSED_SLOT

// Which listener report throws.
enum class ListenerThrows { Nothing, OnMessage, OnConnectStatus };

class HostExceptionsTest;

struct HostThrowRow {
    const char* label;
    Throws host;
    ListenerThrows listener;
    // The operation; its answer is compared with `expected`.
    std::function<bool(HostExceptionsTest&)> operation;
    bool expected;
    // What the other listener heard, as Describe shows it.
    std::vector<std::wstring> heard;
    // The trace lines written, in order.
    std::vector<std::string> traces;
    std::function<void()> check = {};
};

constexpr const wchar_t* kAnnounce = L"IDS_MSG_DIAPUP_CONNECT";  // the test host's text is its id
constexpr const wchar_t* kDevice = L"Ethernet adapter";
constexpr const char* kMessageTrace = "CNDISServiceImpl::BroadcastMessage listener exception!";
constexpr const char* kStatusTrace = "CNDISServiceImpl::BroadcastStatus listener exception!";

class HostExceptionsTest : public ::testing::TestWithParam<HostThrowRow> {
protected:
    void SetUp() override {
        NdisSimReset();
        ndissim::SetDevices({"Ethernet adapter", "Data modem VORTAN 7"});
        watch.Attach();
        host.throws.store(GetParam().host);
        plugin = CreatePlugin();
        ASSERT_NE(plugin, nullptr);
        plugin->SetHost(&host);
        ASSERT_TRUE(plugin->Initialize()) << "a throwing device manager fails nothing";
        IBaseInterface* face = nullptr;
        ASSERT_TRUE(plugin->GetInterface(kInterfaceNDISService, &face));
        service = dynamic_cast<INDISService*>(face);
        ASSERT_NE(service, nullptr);
        face = nullptr;
        ASSERT_TRUE(plugin->GetInterface(kInterfaceNotifySink, &face));
        notify = dynamic_cast<INotifySink*>(face);
        ASSERT_NE(notify, nullptr);

        const ListenerThrows which = GetParam().listener;
        thrower.SetHook([which](const ListenerEvent& event) {
            const bool message = event.kind == ListenerEvent::Kind::Message;
            if ((which == ListenerThrows::OnMessage && message) ||
                (which == ListenerThrows::OnConnectStatus && !message)) {
                throw std::runtime_error("listener fault");
            }
        });
        ASSERT_TRUE(service->AddEventSink(&thrower));
        ASSERT_TRUE(service->AddEventSink(&other));
    }

    void TearDown() override {
        if (plugin != nullptr) {
            EndPlugin(plugin);
        }
        EXPECT_EQ(host.Outstanding(), 0) << "a host object was kept";
        NdisSimReset();
    }

public:
    ThrowingHost host;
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
    const std::wstring announce = Message(std::wstring(kAnnounce));
    return {
        {"ListenerOnMessageInConnect",
         Throws::Nothing,
         ListenerThrows::OnMessage,
         ConnectInternet,
         true,
         {announce},
         {kMessageTrace},
         [] { EXPECT_EQ(NdisSimCountCalls(NDISSIM_CONNECT), 1) << "the attempt went on"; }},
        {"ListenerOnConnectStatusInDisconnect",
         Throws::Nothing,
         ListenerThrows::OnConnectStatus,
         [](HostExceptionsTest& t) { return t.service->Disconnect(0); },
         true,
         {StatusSet(L"", kDevice, 0)},
         {kStatusTrace}},
        {"ListenerOnConnectStatusOnTheLibraryThread",
         Throws::Nothing,
         ListenerThrows::OnConnectStatus,
         [](HostExceptionsTest& t) { return t.service->Connect(L"Internet") && NdisSimFireProgress(1, 0, 1) == 0; },
         true,
         {announce, StatusSet(L"Internet", kDevice, 1)},
         {kStatusTrace}},
        {"ListenerOnConnectStatusOnTheWorkerThread",
         Throws::Nothing,
         ListenerThrows::OnConnectStatus,
         [](HostExceptionsTest& t) {
             return t.service->Connect(L"Internet") && t.watch.WaitForCalls(NDISSIM_CONNECTION_NOTIFICATION, 1) &&
                    NdisSimSignalDrop() == 0 && t.other.WaitForStatusEvents(1);
         },
         true,
         {announce, StatusSet(L"Internet", kDevice, 0)},
         {kStatusTrace}},
        {"QueryServiceForTheProfileManager",
         Throws::QueryProfileMgr,
         ListenerThrows::Nothing,
         ConnectInternet,
         false,
         {announce, Message(L"7527")},
         {}},
        {"GetProfile",
         Throws::GetProfile,
         ListenerThrows::Nothing,
         ConnectInternet,
         false,
         {announce, Message(L"7527")},
         {}},
        {"ProfileIsValid",
         Throws::IsValid,
         ListenerThrows::Nothing,
         ConnectInternet,
         false,
         {announce, Message(L"7527")},
         {}},
        {"ProfileTextGetter",
         Throws::ProfileText2,
         ListenerThrows::Nothing,
         ConnectInternet,
         true,
         {announce},
         {},
         [] {
             NdisSimCall call{};
             ASSERT_TRUE(FirstCallOf(NDISSIM_CONNECT, &call));
             EXPECT_EQ(ndissim::FieldText(call.params.text1), "user");
             EXPECT_EQ(ndissim::FieldText(call.params.text2), "") << "an absent text";
             EXPECT_EQ(ndissim::FieldText(call.params.text3), "*99#");
             EXPECT_EQ(call.params.options, 1u);
         }},
        {"LocaleText", Throws::LocaleText, ListenerThrows::Nothing, ConnectInternet, true, {Message(L"")}, {}},
        {"DeviceManagerRegistration",
         Throws::RegisterSink,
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
         Throws::WriteTrace,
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
    NdisSimWaitIdle();
    EXPECT_EQ(Describe(other.Events()), row.heard);
    EXPECT_EQ(host.TraceTexts(), row.traces);
    if (row.check) {
        row.check();
    }

    // The service still works, with nothing throwing any more.
    host.throws.store(Throws::Nothing);
    thrower.SetHook(nullptr);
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
    ThrowingHost host;
    IBasePlugin* plugin = CreatePlugin();
    ASSERT_NE(plugin, nullptr);
    plugin->SetHost(&host);
    ASSERT_TRUE(plugin->Initialize());
    IBaseInterface* face = nullptr;
    ASSERT_TRUE(plugin->GetInterface(kInterfaceNDISService, &face));
    auto* service = dynamic_cast<INDISService*>(face);
    ASSERT_NE(service, nullptr);

    constexpr int kListeners = 70;
    const std::vector<int> throwing = {0, 31, 32, 63, 64, 69};
    std::mutex mutex;
    std::vector<int> statusOrder;   // guarded by mutex
    std::vector<int> messageOrder;  // guarded by mutex
    std::vector<std::unique_ptr<RecordingListener>> listeners;
    for (int index = 0; index < kListeners; ++index) {
        listeners.push_back(std::make_unique<RecordingListener>());
        const bool throws = std::find(throwing.begin(), throwing.end(), index) != throwing.end();
        listeners.back()->SetHook([&, index, throws](const ListenerEvent& event) {
            {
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
    EXPECT_EQ(statusOrder, everyListener);
    EXPECT_EQ(host.TraceTexts(), std::vector<std::string>(throwing.size(), kStatusTrace));

    // Connect's announcement is a message broadcast, on the calling thread.
    EXPECT_TRUE(service->Connect(L"Internet"));
    NdisSimWaitIdle();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(messageOrder, everyListener);
    }
    const std::vector<std::string> traces = host.TraceTexts();
    EXPECT_EQ(std::count(traces.begin(), traces.end(), kMessageTrace), static_cast<long>(throwing.size()));

    for (auto& listener : listeners) {
        listener->SetHook(nullptr);
    }
    EndPlugin(plugin);
    EXPECT_EQ(host.Outstanding(), 0);
    NdisSimReset();
}

// RemoveEventSink needs no memory: with every allocation failing, it still
// removes every registration, and no later broadcast calls the listener.
class RemoveEventSinkTest : public ServiceTestBase {};

TEST_F(RemoveEventSinkTest, UnderMemoryExhaustionRemovesEveryRegistration) {
    ALLOC_FAILURE_SKIP_UNDER_TSAN();
    RecordingListener removed;
    ASSERT_TRUE(service->AddEventSink(&removed));
    ASSERT_TRUE(service->AddEventSink(&removed));
    allocfail::Arm(allocfail::Mode::FailFromNth, 1);
    const bool answer = service->RemoveEventSink(&removed);
    const bool added = service->AddEventSink(&removed);  // nor can it come back meanwhile
    allocfail::Disarm();
    EXPECT_TRUE(answer);
    EXPECT_FALSE(added) << "AddEventSink answers false when memory is exhausted";

    EXPECT_TRUE(service->Disconnect(0));
    EXPECT_EQ(removed.Count(), 0u);
    EXPECT_EQ(listener.StatusEvents().size(), 1u) << "the other listener still hears";
    // Once memory is back, the listener can be registered anew, once.
    ASSERT_TRUE(service->AddEventSink(&removed));
    EXPECT_TRUE(service->Disconnect(0));
    EXPECT_EQ(removed.StatusEvents().size(), 1u);
    ASSERT_TRUE(service->RemoveEventSink(&removed));
}

}  // namespace
}  // namespace moduletest
