// The connection service object: its listeners and broadcasts, the hibernate
// pass-through and its trace line, the device-manager face, and the progress
// callback once the service is gone.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ModuleFixture.h"
#include "RecordingListener.h"
#include "ServiceTestPeer.h"

namespace {

using moduletest::ModuleTest;

// Listeners that write their name into one shared log, so that the order
// across listeners shows.
class NamedListeners {
public:
    // Each listener lives in its own allocation, so the returned reference, and the address later
    // given to AddEventSink, stay good when the vector grows. The hook copies the name but
    // captures this, so the NamedListeners object must not move or die while a listener can still
    // be called.
    RecordingListener& Make(const std::string& name) {
        listeners_.push_back(std::make_unique<RecordingListener>());
        RecordingListener& listener = *listeners_.back();
        listener.SetHook([this, name](const ListenerEvent&) { log_.push_back(name); });
        return listener;
    }
    // Hands over the log and leaves an empty one in a single step, so a check sees just what was
    // heard since the previous TakeLog.
    std::vector<std::string> TakeLog() { return std::exchange(log_, {}); }

private:
    std::vector<std::unique_ptr<RecordingListener>> listeners_;
    std::vector<std::string> log_;
};

using Log = std::vector<std::string>;

class ServiceTest : public ModuleTest {
protected:
    // One message and one status broadcast; the log of who heard them.
    Log BroadcastBoth() {
        // The message is sent straight through the core; the status report comes from Disconnect.
        // An entry in the list therefore writes its name twice, and the names for the message all
        // come before those for the status.
        ServiceTestPeer::Core(*impl)->BroadcastMessage(L"a message for every listener");
        EXPECT_TRUE(service->Disconnect(0));
        return names.TakeLog();
    }

    NamedListeners names;
};

// The list is a sequence of entries, not a set. Adding appends without looking for duplicates,
// removing takes out the entries that match the pointer, and null is refused by both.
TEST_F(ServiceTest, ListenersHearEveryReportInRegistrationOrder) {
    RecordingListener& a = names.Make("a");
    RecordingListener& b = names.Make("b");
    RecordingListener& unknown = names.Make("unknown");
    EXPECT_FALSE(service->AddEventSink(nullptr));
    ASSERT_TRUE(service->AddEventSink(&a));
    ASSERT_TRUE(service->AddEventSink(&b));
    ASSERT_TRUE(service->AddEventSink(&a));  // a duplicate hears everything twice
    // The entries are a, b, a: the message logs a, b, a and the status logs the same three again.
    EXPECT_EQ(BroadcastBoth(), (Log{"a", "b", "a", "a", "b", "a"}));
    // Checked before the next BroadcastBoth, which would raise a's counts further. Two entries
    // give two copies of one message and two status events.
    ASSERT_EQ(a.Messages(),
              (std::vector<std::wstring>{L"a message for every listener", L"a message for every listener"}));
    ASSERT_EQ(a.StatusEvents().size(), 2u);

    EXPECT_FALSE(service->RemoveEventSink(nullptr));
    // Removing a pointer that is not in the list still answers true, so the return value does not
    // tell whether something was removed. The next broadcast shows that the list is unchanged.
    EXPECT_TRUE(service->RemoveEventSink(&unknown));  // never registered
    EXPECT_EQ(BroadcastBoth(), (Log{"a", "b", "a", "a", "b", "a"}));
    EXPECT_TRUE(service->RemoveEventSink(&a));  // both entries go
    EXPECT_EQ(BroadcastBoth(), (Log{"b", "b"}));
    EXPECT_TRUE(service->RemoveEventSink(&a));  // no longer there
    EXPECT_TRUE(service->RemoveEventSink(&b));
    // With the list empty, Disconnect still answers true (checked inside BroadcastBoth) and nobody
    // is called.
    EXPECT_EQ(BroadcastBoth(), Log{});
    EXPECT_EQ(unknown.Count(), 0u);
}

// A listener that changes the list inside its own call neither deadlocks nor
// changes the broadcast in progress: the change applies from the next one.
TEST_F(ServiceTest, ListChangesFromInsideAListenerApplyFromTheNextBroadcast) {
    RecordingListener& a = names.Make("a");
    RecordingListener& b = names.Make("b");
    RecordingListener& c = names.Make("c");
    RecordingListener& d = names.Make("d");
    bool changed = false;
    // a's own hook replaces the logging one: a is counted, not logged.
    a.SetHook([&](const ListenerEvent&) {
        // The guard makes the change a single one, so a further call of a could not add more
        // entries and blur the order checked below.
        if (!changed) {
            changed = true;
            EXPECT_TRUE(service->RemoveEventSink(&a));
            EXPECT_TRUE(service->RemoveEventSink(&b));
            EXPECT_TRUE(service->AddEventSink(&c));
            EXPECT_TRUE(service->AddEventSink(&d));  // d is already there: now twice
        }
    });
    ASSERT_TRUE(service->AddEventSink(&a));
    ASSERT_TRUE(service->AddEventSink(&b));
    ASSERT_TRUE(service->AddEventSink(&d));

    ServiceTestPeer::Core(*impl)->BroadcastMessage(L"the first broadcast, begun with a, b and d");
    EXPECT_EQ(a.Count(), 1u);
    // b is removed before its turn and still hears this message, and d is heard once although its
    // second entry already exists: the walk follows the list as it stood at the start.
    EXPECT_EQ(names.TakeLog(), (Log{"b", "d"}));
    EXPECT_EQ(c.Count(), 0u);

    ServiceTestPeer::Core(*impl)->BroadcastMessage(L"the second broadcast, with d, c and d");
    EXPECT_EQ(a.Count(), 1u);
    EXPECT_EQ(b.Count(), 1u);
    // Removing a and b left d; c and d were then appended behind it, which gives d, c, d.
    EXPECT_EQ(names.TakeLog(), (Log{"d", "c", "d"}));
}

// A listener that throws misses only its own call: the report goes on to the
// later listeners, and a trace line names the broadcast.
TEST_F(ServiceTest, BroadcastStatusGoesOnPastAThrowingListener) {
    RecordingListener& thrower = names.Make("thrower");
    RecordingListener& later = names.Make("later");
    thrower.SetHook([](const ListenerEvent&) { throw std::runtime_error("a listener that fails"); });
    ASSERT_TRUE(service->AddEventSink(&thrower));
    ASSERT_TRUE(service->AddEventSink(&later));
    // Drops earlier records so that the exact count of trace lines below covers this broadcast
    // alone.
    host.ClearRecords();
    RecordView record;
    record.connectName = L"a status past the throwing listener";
    record.status = kStatusConnected;
    // The set must outlive the broadcast, which gets a plain pointer to it.
    const RecordSetPtr set = PackRecordSet(&record, 1);
    ServiceTestPeer::Core(*impl)->BroadcastStatus(set.get());
    // The thrower shows the event too, because the recording is made before the hook runs and
    // throws.
    EXPECT_EQ(thrower.StatusEvents().size(), 1u);
    EXPECT_EQ(later.StatusEvents().size(), 1u);
    const auto lines = host.TraceLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].text, "CNDISServiceImpl::BroadcastStatus listener exception!");

    host.ClearRecords();
    ServiceTestPeer::Core(*impl)->BroadcastMessage(L"a message past the throwing listener");
    EXPECT_EQ(later.Messages(), std::vector<std::wstring>{L"a message past the throwing listener"});
    ASSERT_EQ(host.TraceLines().size(), 1u);
    EXPECT_EQ(host.TraceLines()[0].text, "CNDISServiceImpl::BroadcastMessage listener exception!");
}

// The trace line is written in both states, but the library sees the notice only after Connect has
// been called. Notify answers 0 either way.
TEST_F(ServiceTest, HibernateNoticeIsTracedAndPassedOnOnlyOnceTheLibraryIsInUse) {
    host.ClearRecords();
    NdisSimClearCalls();
    EXPECT_EQ(notify->Notify(NTF_SYS_HIBERNATEMSG, 0x11, 0x22), 0);
    EXPECT_EQ(NdisSimCountCalls(NDISSIM_ON_POWERBROADCAST), 0);
    auto lines = host.TraceLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].module, std::optional<std::string>("Dialbridge"));
    EXPECT_EQ(lines[0].file, "EasyUseTrace");
    EXPECT_EQ(lines[0].line, 84);
    EXPECT_EQ(lines[0].text, "CNDISServiceImpl::Notify NDIS GetNotify(NTF_SYS_HIBERNATEMSG)");

    ASSERT_TRUE(service->Connect(L"Internet"));
    EXPECT_EQ(notify->Notify(NTF_SYS_HIBERNATEMSG, 0xDEADu, 0xBEEF0001u), 0);
    const auto calls = ndissim::CallsOf(NDISSIM_ON_POWERBROADCAST);
    ASSERT_EQ(calls.size(), 1u);
    // The two parameters must arrive unchanged and in the same order, hence two different values.
    EXPECT_EQ(calls[0].wParam, 0xDEADu);
    EXPECT_EQ(calls[0].lParam, 0xBEEF0001u);
    lines = host.TraceLines();
    // The records were not cleared since the first notice, so a total of two also shows that
    // Connect wrote no trace line of its own.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, lines[0].text);

    // 67 and 69 are the neighbours of the notice's code 68, and 68 + 0x10000 has 68 in its low 16
    // bits, so a comparison cut to 16 bits would be caught. Unknown codes still answer 0.
    for (const uint32_t code : {0u, 67u, 69u, 68u + 0x10000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(notify->Notify(code, 1, 2), 0) << "code " << code;
    }
    EXPECT_EQ(NdisSimCountCalls(NDISSIM_ON_POWERBROADCAST), 1);
    EXPECT_EQ(host.TraceLines().size(), 2u);
}

TEST_F(ServiceTest, TraceWritesNothingWithoutAHostOrATraceService) {
    host.ClearRecords();
    plugin->SetHost(nullptr);
    EXPECT_EQ(notify->Notify(NTF_SYS_HIBERNATEMSG, 0, 0), 0);
    // Without a host there is nobody to ask, so the count stays 0; Notify must get past the null
    // host and still answer 0.
    EXPECT_EQ(host.QueryCount(ServiceKind::Trace), 0);

    plugin->SetHost(host.Host());
    host.SetServiceAbsent(ServiceKind::Trace);
    EXPECT_EQ(notify->Notify(NTF_SYS_HIBERNATEMSG, 0, 0), 0);
    // Now the host is asked once and has no trace service to give; the line is dropped and the
    // result stays 0.
    EXPECT_EQ(host.QueryCount(ServiceKind::Trace), 1);
    EXPECT_TRUE(host.TraceLines().empty());
    EXPECT_EQ(host.MisuseCount(), 0);
}

TEST_F(ServiceTest, RegisteredDeviceManagerFaceAnswersTrue) {
    const auto registered = host.RegisteredSinks();
    ASSERT_EQ(registered.size(), 1u);
    // The conversion to the interface can shift the address, so the comparison uses the converted
    // pointer, which is what the host was given.
    IDeviceMgrEvent* face = impl;
    ASSERT_EQ(registered[0], face);

    RecordingListener listener;
    ASSERT_TRUE(service->AddEventSink(&listener));
    host.ClearRecords();
    NdisSimClearCalls();
    // The answer must not depend on the arguments, so zero, small and largest values are tried.
    for (const auto& [event, value] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 2}, {0xFFFFFFFF, 7}}) {
        EXPECT_TRUE(registered[0]->OnDeviceMgrEvent(event, value));
    }
    // Nothing else happens.
    EXPECT_TRUE(host.Events().empty());
    EXPECT_EQ(NdisSimCallCount(), 0);
    EXPECT_EQ(listener.Count(), 0u);
}

TEST_F(ServiceTest, DeviceManagerRegistrationFromConstructionToDestroyNotice) {
    struct Case {
        const char* name;
        void (*setUp)(SampleHost&);
        bool registered;
    };
    const std::vector<Case> cases = {
        {"device manager present", [](SampleHost&) {}, true},
        {"no device manager", [](SampleHost& h) { h.SetServiceAbsent(ServiceKind::DeviceMgr); }, false},
        {"not a device manager", [](SampleHost& h) { h.SetWrongInterface(ServiceKind::DeviceMgr); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The plug-in from the fixture, or from an earlier row, goes first, so that CreatePlugin
        // below starts afresh with this row's host.
        ReleasePlugin();
        SampleHost own;
        // The host must be arranged before SetHost and Initialize, since registration is expected
        // to be done by the time Initialize returns.
        c.setUp(own);
        plugin = CreatePlugin();
        ASSERT_NE(plugin, nullptr);
        plugin->SetHost(own.Host());
        // Initialize succeeds in the rows without a usable device manager as well; registration is
        // optional.
        ASSERT_TRUE(plugin->Initialize());
        // The faces still point at the released plug-in until they are fetched again, so face is
        // taken from impl after this call.
        FetchFaces();
        IDeviceMgrEvent* face = impl;
        EXPECT_EQ(own.RegisteredSinks(),
                  c.registered ? std::vector<IDeviceMgrEvent*>{face} : std::vector<IDeviceMgrEvent*>{});
        dynamic_cast<IDestroyEvent*>(plugin)->OnDestroy();
        EXPECT_TRUE(own.RegisteredSinks().empty());
        const auto calls = own.SinkCalls();
        // Two calls are one registration and one removal, both with the same face. Where no device
        // manager was obtained, neither may happen.
        ASSERT_EQ(calls.size(), c.registered ? 2u : 0u);
        for (const SinkCall& call : calls) {
            EXPECT_EQ(call.sink, face);
        }
        // The service still answers after the destroy notice.
        RecordingListener listener;
        EXPECT_TRUE(service->AddEventSink(&listener));
        EXPECT_TRUE(service->Disconnect(0));
        EXPECT_EQ(listener.StatusEvents().size(), 1u);
        // Every device manager obtained was released, and an object that is
        // no device manager at once.
        EXPECT_TRUE(own.AllReleased());
        EXPECT_EQ(own.Outstanding(HostObjectKind::Stray), 0);
        EXPECT_EQ(own.MisuseCount(), 0);
        // Released inside the loop body, because the plug-in was given a pointer to own, which
        // ends with this iteration.
        ReleasePlugin(false);
    }
}

TEST_F(ServiceTest, ProgressCallbackAfterTheServiceIsGoneDoesNothing) {
    RecordingListener listener;  // outlives the plug-in, as a host's must
    ASSERT_TRUE(service->AddEventSink(&listener));
    // Shows first that the callback reaches the listener while the service lives; otherwise the
    // silence checked later would prove nothing.
    ConnectProgressCallback(0, 1, 0);
    ASSERT_EQ(listener.StatusEvents().size(), 1u);
    ASSERT_EQ(CurrentServicePointer(), ServiceTestPeer::Core(*impl));

    ReleasePlugin();
    // The callback's three arguments carry no service pointer, so a cleared current pointer is
    // what tells it that the service is gone.
    EXPECT_EQ(CurrentServicePointer(), nullptr);
    // Cleared after the release, so that reports made while shutting down are not taken for
    // reports from the late callbacks.
    listener.Clear();
    host.ClearRecords();
    NdisSimClearCalls();
    ConnectProgressCallback(0, 1, 0);
    ConnectProgressCallback(0, 0, 41);
    EXPECT_EQ(listener.Count(), 0u);
    EXPECT_EQ(NdisSimCallCount(), 0);
    EXPECT_TRUE(host.Events().empty());
}

}  // namespace
