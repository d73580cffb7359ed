// The sample host and the recording listener do what the module tests rely on.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EasyUseTrace"
#include "HostDefaults.h"
#include "NetConnect.h"
#include "RecordingListener.h"
#include "SampleHost.h"

// The two process-wide variables a user of the trace header defines.
IPluginHost* g_pPluginHost = nullptr;
// The trace header passes this name along with its lines, and the trace test expects it back as
// the module of a recorded line.
const char* g_pszModuleName = "Dialbridge";

namespace {

using ::testing::ElementsAre;

// The result starts as a non-null dummy, so a null return proves that the host wrote null itself.
// A host that left the output untouched would hand back address 1 and fail the null checks.
IBaseInterface* Query(SampleHost& host, const char* id, uint32_t number) {
    IBaseInterface* out = reinterpret_cast<IBaseInterface*>(static_cast<uintptr_t>(1));
    // The return code is dropped, because the callers judge a query by the pointer alone.
    host.Host()->QueryService(id, number, &out);
    return out;
}

// Whether `object` is the service's interface, by the run-time cast a module
// makes (the trace service is taken as it comes).
bool IsService(ServiceKind kind, IBaseInterface* object) {
    // A null object gives false for these kinds, since dynamic_cast of a null pointer yields null.
    // A kind outside the four falls through to the final return.
    switch (kind) {
        case ServiceKind::DeviceMgr:
            return dynamic_cast<IDeviceMgr*>(object) != nullptr;
        case ServiceKind::ProfileMgr:
            return dynamic_cast<INetConnectProfileMgr*>(object) != nullptr;
        case ServiceKind::LocaleMgr:
            return dynamic_cast<ILocaleMgrService*>(object) != nullptr;
        case ServiceKind::Trace:
            return dynamic_cast<ITraceService*>(object) != nullptr;
    }
    return false;
}

// One row ties the kind used by the host's switches and counters to the identifier and number that
// a query must both match.
struct ServiceCase {
    ServiceKind kind;
    const char* id;
    uint32_t number;
};

const ServiceCase kServiceCases[] = {
    {ServiceKind::DeviceMgr, "5D31EE0B-DA93-4641-BD21-7DCE3DB15D15", 1},
    {ServiceKind::ProfileMgr, "84CC0B43-5AEB-4de3-9FA1-98B97D73E13E", 16390},
    {ServiceKind::LocaleMgr, "140B81C0-F62B-4ee0-9897-BDC3F8F03B18", 16452},
    {ServiceKind::Trace, "999C080F-996F-49f5-BBB7-61FC76B272A9", 1},
};

TEST(SampleHost, AnswersEachServiceByIdentifierAndNumberOnly) {
    SampleHost host;
    for (const ServiceCase& c : kServiceCases) {
        SCOPED_TRACE(c.id);
        IBaseInterface* service = Query(host, c.id, c.number);
        ASSERT_NE(service, nullptr);
        EXPECT_TRUE(IsService(c.kind, service));
        // The object must also fail the cast to the other three interfaces, so a host that
        // answered with one object implementing several services would be caught here.
        for (const ServiceCase& other : kServiceCases) {
            if (other.kind != c.kind) {
                EXPECT_FALSE(IsService(other.kind, service));
            }
        }
        // A right identifier with a wrong number gives null but still counts as a query of that
        // kind. The hit and this near miss make the 2 expected next, and neither adds to the
        // unknown count.
        EXPECT_EQ(Query(host, c.id, c.number + 1), nullptr);
        EXPECT_EQ(host.QueryCount(c.kind), 2);
        // The trace object is left unreleased on purpose: its one outstanding reference is checked
        // below, and AllReleased has to tolerate it.
        if (c.kind != ServiceKind::Trace) {
            service->Release();
        }
    }
    EXPECT_EQ(Query(host, "5d31ee0b-da93-4641-bd21-7dce3db15d15", 1), nullptr) << "identifiers are exact";
    EXPECT_EQ(Query(host, nullptr, 1), nullptr);
    // The two unknown queries are the lower-case identifier and the null one.
    EXPECT_EQ(host.UnknownQueryCount(), 2);
    EXPECT_TRUE(host.AllReleased());
    EXPECT_EQ(host.Outstanding(HostObjectKind::Trace), 1) << "the trace service is never released";
    EXPECT_EQ(host.MisuseCount(), 0);
    // Identifier and number are valid here, so the null output pointer alone accounts for the -1.
    // The call comes last, after the counters have been checked.
    EXPECT_EQ(host.Host()->QueryService(kServiceCases[0].id, 1, nullptr), -1);
}

TEST(SampleHost, AbsentServicesGiveNullAndWrongOnesFailTheCast) {
    SampleHost host;
    for (const ServiceCase& c : kServiceCases) {
        SCOPED_TRACE(c.id);
        // Each fault is switched off again before the next is set, so absence and a wrong
        // interface are seen separately for the same service.
        host.SetServiceAbsent(c.kind);
        EXPECT_EQ(Query(host, c.id, c.number), nullptr);
        host.SetServiceAbsent(c.kind, false);

        host.SetWrongInterface(c.kind);
        // A wrong interface is a real, non-null object that fails the module's cast, unlike an
        // absent service, which gives null.
        IBaseInterface* answer = Query(host, c.id, c.number);
        ASSERT_NE(answer, nullptr);
        // Modules use the trace service without a cast: it stays genuine.
        EXPECT_EQ(IsService(c.kind, answer), c.kind == ServiceKind::Trace);
        // A stray object carries a reference like a genuine one and must be given back even though
        // the cast to the service fails.
        if (c.kind != ServiceKind::Trace) {
            answer->Release();
        }
        host.SetWrongInterface(c.kind, false);
    }
    const ObjectCounts strays = host.Counts(HostObjectKind::Stray);
    // Four services were asked for with a wrong interface and the trace service stayed genuine,
    // which leaves three strays. They are counted under their own kind, so the DeviceMgr count
    // below stays at 0.
    EXPECT_EQ(strays.handedOut, 3);
    EXPECT_EQ(strays.Outstanding(), 0);
    EXPECT_EQ(host.Counts(HostObjectKind::DeviceMgr).handedOut, 0);
}

TEST(SampleHost, ProfileManagerRecordsTheNameAndHandsOutProfilesToRelease) {
    SampleHost host;
    ProfileData office;
    // The texts are indexed from zero while the getters count from one: texts[0] comes back from
    // GetConnectText1 and texts[7] from GetConnectText8.
    office.texts[0] = L"user";
    office.texts[7] = L"last";
    office.option1 = L"true";
    host.SetProfile(L"Office", office);
    ProfileData broken;
    // An invalid profile is still found and handed out. It differs in what IsValid answers, and it
    // needs a Release like a valid one.
    broken.valid = false;
    host.SetProfile(L"Broken", broken);

    auto* manager = dynamic_cast<INetConnectProfileMgr*>(Query(host, HostService::kProfileMgrId, 16390));
    ASSERT_NE(manager, nullptr);
    // Null and empty names are both refused, but the request log keeps them apart: null is stored
    // as no value, empty as an empty string.
    EXPECT_EQ(manager->GetProfile(nullptr, 0), nullptr);
    EXPECT_EQ(manager->GetProfile(L"", 0), nullptr);
    INetConnectProfile* profile = manager->GetProfile(L"Office", 7);
    INetConnectProfile* invalid = manager->GetProfile(L"Broken", 0);
    // The manager goes first on purpose: profiles must stay usable after the manager that handed
    // them out has been released.
    manager->Release();
    ASSERT_NE(profile, nullptr);
    ASSERT_NE(invalid, nullptr);

    const std::vector<ProfileRequest> requests = host.ProfileRequests();
    // Refused requests are logged too, so the order is null, empty, Office, Broken.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_FALSE(requests[0].name.has_value());
    EXPECT_EQ(requests[1].name, std::wstring());
    EXPECT_FALSE(requests[1].answered);
    EXPECT_EQ(requests[2].name, L"Office");
    EXPECT_EQ(requests[2].value, 7u);
    EXPECT_TRUE(requests[2].answered);

    EXPECT_TRUE(profile->IsValid());
    EXPECT_STREQ(profile->GetConnectText1(), L"user");
    EXPECT_STREQ(profile->GetConnectText8(), L"last");
    // A text that was never set reads as null, not as an empty string.
    EXPECT_EQ(profile->GetConnectText2(), nullptr);
    EXPECT_STREQ(profile->GetConnectOption1(), L"true");
    EXPECT_EQ(profile->GetConnectOption2(), nullptr);
    EXPECT_FALSE(invalid->IsValid());
    // The manager is already back, so the two profiles are what keeps AllReleased false.
    EXPECT_EQ(host.Outstanding(HostObjectKind::Profile), 2);
    EXPECT_FALSE(host.AllReleased());

    profile->Release();
    invalid->Release();
    EXPECT_TRUE(host.AllReleased());
    EXPECT_EQ(host.MisuseCount(), 0);
    // Calls after Release are counted, and the object still answers.
    invalid->Release();
    // The second Release was the first misuse and this call is the second, which gives the 2
    // below.
    EXPECT_FALSE(invalid->IsValid());
    EXPECT_EQ(host.MisuseCount(), 2);
    // The repeated Release counts as misuse and not as another release. Otherwise released would
    // reach 3 with two profiles handed out, and the outstanding count would be wrong.
    EXPECT_EQ(host.Counts(HostObjectKind::Profile).released, 2);
    // The log is taken into a local first because both iterators below must belong to the same
    // vector.
    const std::vector<std::string> events = host.Events();
    EXPECT_THAT(std::vector<std::string>(events.end() - 2, events.end()),
                ElementsAre("Profile.Release again", "Profile.IsValid after Release"));
}

TEST(SampleHost, LocaleManagerAnswersByIdAndModule) {
    SampleHost host;
    host.SetDialbridgeMessages();
    // The same id is stored for a second module, so a lookup that ignored the module would return
    // the wrong text in one of the checks below.
    host.SetText(L"7527", L"Other", L"not ours");
    auto* locale = dynamic_cast<ILocaleMgrService*>(Query(host, HostService::kLocaleMgrId, 16452));
    ASSERT_NE(locale, nullptr);
    EXPECT_STREQ(locale->GetString(L"7527", L"Dialbridge", 0), DialbridgeText::kNoProfile);
    EXPECT_STREQ(locale->GetString(L"IDS_MSG_DIAPUP_CONNECT", L"Dialbridge", 0), DialbridgeText::kConnect);
    // The last argument has no effect on which text is found. It is passed as 3 here so that the
    // request log can be checked for it.
    EXPECT_STREQ(locale->GetString(L"7527", L"Other", 3), L"not ours");
    EXPECT_EQ(locale->GetString(L"9999", L"Dialbridge", 0), nullptr);
    EXPECT_EQ(locale->GetString(nullptr, L"Dialbridge", 0), nullptr);
    EXPECT_EQ(locale->GetString(L"7527", nullptr, 0), nullptr);
    // The text is removed while the manager is still held, so the lookup that follows shows that a
    // manager already handed out sees later changes to the host.
    host.RemoveText(L"7527", L"Dialbridge");
    EXPECT_EQ(locale->GetString(L"7527", L"Dialbridge", 0), nullptr);
    locale->Release();

    const std::vector<LocaleRequest> requests = host.LocaleRequests();
    // All seven lookups are logged, answered or not: three hits, the unknown id, the null id, the
    // null module and the lookup after the removal.
    ASSERT_EQ(requests.size(), 7u);
    EXPECT_EQ(requests[0].id, L"7527");
    EXPECT_EQ(requests[0].module, L"Dialbridge");
    EXPECT_TRUE(requests[0].answered);
    EXPECT_EQ(requests[0].threadId, static_cast<uint32_t>(GetCurrentThreadId()));
    EXPECT_EQ(requests[2].value, 3u);
    EXPECT_FALSE(requests[3].answered);
    // Null arguments are stored as no value: entry 4 had the null id, entry 5 the null module.
    EXPECT_FALSE(requests[4].id.has_value());
    EXPECT_FALSE(requests[5].module.has_value());
    EXPECT_EQ(host.Counts(HostObjectKind::LocaleMgr).Outstanding(), 0);
}

TEST(SampleHost, TraceLinesFromTheFrameworkHeaderAreRecordedPerThread) {
    SampleHost host;
    // Trace finds its host through this global, so it has to be set before the first call.
    g_pPluginHost = host.Host();
    Trace(1, "CNDISServiceImpl::DoDetectConnectThread", "exception!");
    uint32_t workerId = 0;
    // Joining at once fixes the order of the two lines and makes workerId readable here without a
    // lock.
    std::thread([&] {
        workerId = static_cast<uint32_t>(GetCurrentThreadId());
        Trace(1, "Worker", "line");
    }).join();
    // Here the host is present but has no trace service. The line must be dropped without a crash.
    host.SetServiceAbsent(ServiceKind::Trace);
    Trace(1, "Absent", "not written");
    // The pointer is cleared before the local host is destroyed, so later tests cannot trace into
    // a dead object. It also sets up the case without a host.
    g_pPluginHost = nullptr;
    // The service is made available again first, so that the missing host alone explains why the
    // next line is not written.
    host.SetServiceAbsent(ServiceKind::Trace, false);
    Trace(1, "NoHost", "not written");

    const std::vector<TraceLine> lines = host.TraceLines();
    // Of the four Trace calls, the first and the worker's are recorded.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].module, "Dialbridge");
    EXPECT_EQ(lines[0].file, "EasyUseTrace");
    // The recorded place is the trace header, not this test file, and the line number below
    // belongs to that header. Moving code inside the header can therefore change the expected
    // number.
    EXPECT_EQ(lines[0].line, 84);
    // The function name and the message arrive as one text, joined by a space.
    EXPECT_EQ(lines[0].text, "CNDISServiceImpl::DoDetectConnectThread exception!");
    EXPECT_EQ(lines[1].text, "Worker line");
    EXPECT_EQ(lines[1].threadId, workerId);
    EXPECT_EQ(host.Counts(HostObjectKind::Trace).released, 0);
}

// It serves as an address to register. No test here raises a device event, so the return value is
// not used.
class NullDeviceSink final : public IDeviceMgrEvent {
public:
    bool OnDeviceMgrEvent(uint32_t, uint32_t) override { return true; }
};

TEST(SampleHost, DeviceManagerRecordsSinksAndTheEventLogKeepsTheOrder) {
    SampleHost host;
    NullDeviceSink first;
    NullDeviceSink second;
    auto* devices = dynamic_cast<IDeviceMgr*>(Query(host, HostService::kDeviceMgrId, 1));
    ASSERT_NE(devices, nullptr);
    EXPECT_TRUE(devices->RegisterEventSink(&first));
    // The first registration must survive this Release: the sink is later unregistered through a
    // second manager, so sinks are kept by the host and not by the manager object.
    devices->Release();
    devices = dynamic_cast<IDeviceMgr*>(Query(host, HostService::kDeviceMgrId, 1));
    ASSERT_NE(devices, nullptr);
    devices->RegisterEventSink(&second);
    EXPECT_TRUE(devices->UnregisterEventSink(&first));
    devices->Release();

    EXPECT_THAT(host.RegisteredSinks(), ElementsAre(&second));
    const std::vector<SinkCall> calls = host.SinkCalls();
    // The call log keeps the full history, register first, register second, unregister first,
    // while RegisteredSinks above shows just what is still registered.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[0].registered);
    EXPECT_EQ(calls[0].sink, &first);
    EXPECT_FALSE(calls[2].registered);
    EXPECT_EQ(calls[2].sink, &first);
    EXPECT_THAT(host.Events(), ElementsAre("QueryService DeviceMgr", "DeviceMgr.RegisterEventSink", "DeviceMgr.Release",
                                           "QueryService DeviceMgr", "DeviceMgr.RegisterEventSink",
                                           "DeviceMgr.UnregisterEventSink", "DeviceMgr.Release"));
    const ObjectCounts counts = host.Counts(HostObjectKind::DeviceMgr);
    // Two queries count as two objects handed out, and each needs its own Release.
    EXPECT_EQ(counts.handedOut, 2);
    EXPECT_EQ(counts.Outstanding(), 0);
}

// A status set as the module hands one to its listeners.
class FakeStatusSet final : public INetConnectStatus {
public:
    explicit FakeStatusSet(std::vector<StatusRecord> records) : records_(std::move(records)) {}

    // The tests keep these sets on the stack, so Release must not delete anything.
    void Release() override {}
    int32_t GetLastError() override { return 0; }
    // Returns false for an empty set, so a reader that checks the result never touches a record.
    bool MoveFirst() override {
        cursor_ = 0;
        return !records_.empty();
    }
    bool MoveNext() override {
        // The cursor stops at the record count and cannot run past it. With two records the calls
        // give 0 to 1, true, then 1 to 2, false, and further calls stay at 2 and return false.
        if (cursor_ < records_.size()) {
            ++cursor_;
        }
        return cursor_ < records_.size();
    }
    // The pointer refers to the stored record and is valid as long as the set lives. Past the end
    // the getters give an empty text or 0 instead of indexing out of range.
    const wchar_t* GetConnectName() override { return AtEnd() ? L"" : records_[cursor_].connectName.c_str(); }
    const wchar_t* GetDeviceName() override { return AtEnd() ? L"" : records_[cursor_].deviceName.c_str(); }
    int32_t GetStatus() override { return AtEnd() ? 0 : records_[cursor_].status; }
    int32_t GetConnectType() override { return AtEnd() ? 0 : records_[cursor_].connectType; }
    int32_t GetReserved() override { return AtEnd() ? 0 : records_[cursor_].reserved; }

private:
    bool AtEnd() const { return cursor_ >= records_.size(); }

    std::vector<StatusRecord> records_;
    size_t cursor_ = 0;
};

// A slot pairs a pointer to an interface method with the two-digit number that the host should log
// for it.
template <class Face>
using Slots = std::vector<std::pair<int32_t (Face::*)(), const char*>>;

// Calls each placeholder of `face` and expects the host to record it under
// its slot number.
template <class Face>
void ExpectSlotsRecorded(SampleHost& host, Face* face, const std::string& kind, const Slots<Face>& slots) {
    // A failed ASSERT leaves this helper but not the calling test, so callers must cope with a
    // null object themselves.
    ASSERT_NE(face, nullptr) << kind;
    for (const auto& [operation, slot] : slots) {
        // A call through a member pointer is still virtual, so the implementing object's override
        // runs and not a method fixed by the interface.
        EXPECT_EQ((face->*operation)(), 0);
        // Calling back() on an empty vector is undefined, so this check has to come first.
        ASSERT_FALSE(host.Events().empty());
        // Kind "Host" and slot "03" give "Host.Operation03". Checking the newest event after each
        // call catches two slots that are swapped.
        EXPECT_EQ(host.Events().back(), kind + ".Operation" + slot);
    }
}

// A host object that passes every call to a SampleHost, placeholders by the
// operation HostDefaults.h hands over.
class ForwardingHost final : public PluginHostDefaults {
public:
    // Keeps a reference, so the SampleHost must outlive this object.
    explicit ForwardingHost(SampleHost& inner) : inner_(inner) {}
    void Release() override { inner_.Release(); }
    int32_t GetLastError() override { return inner_.GetLastError(); }
    int32_t QueryService(const char* id, uint32_t number, IBaseInterface** out) override {
        return inner_.QueryService(id, number, out);
    }

protected:
    int32_t Placeholder(Operation operation, int) override {
        // The operation is called on the IPluginHost base and reaches the inner host's own
        // override by virtual dispatch. The number in the second parameter is not needed, because
        // the pointer already identifies the slot.
        IPluginHost& inner = inner_;
        return (inner.*operation)();
    }

private:
    SampleHost& inner_;
};

TEST(SampleHost, PlaceholderSlotsAreRecordedUnderTheirOwnSlot) {
    SampleHost host;
    const Slots<IPluginHost> hostSlots = {
        {&IPluginHost::HostOperation03, "03"}, {&IPluginHost::HostOperation04, "04"},
        {&IPluginHost::HostOperation05, "05"}, {&IPluginHost::HostOperation06, "06"},
        {&IPluginHost::HostOperation07, "07"}, {&IPluginHost::HostOperation08, "08"},
        {&IPluginHost::HostOperation09, "09"}, {&IPluginHost::HostOperation10, "10"},
        {&IPluginHost::HostOperation11, "11"}, {&IPluginHost::HostOperation12, "12"},
        {&IPluginHost::HostOperation13, "13"}, {&IPluginHost::HostOperation14, "14"},
    };
    ExpectSlotsRecorded(host, host.Host(), "Host", hostSlots);
    ForwardingHost forwarding(host);
    // The same slots now take the detour through Placeholder and must leave the same events in the
    // inner host. The template argument is spelled out because &forwarding is a ForwardingHost
    // pointer, which would clash with the interface type of the slot list.
    ExpectSlotsRecorded<IPluginHost>(host, &forwarding, "Host", hostSlots);

    auto* device = dynamic_cast<IDeviceMgr*>(Query(host, HostService::kDeviceMgrId, HostService::kDeviceMgrNumber));
    ExpectSlotsRecorded<IDeviceMgr>(host, device, "DeviceMgr",
                                    {{&IDeviceMgr::DeviceMgrOperation03, "03"},
                                     {&IDeviceMgr::DeviceMgrOperation04, "04"},
                                     {&IDeviceMgr::DeviceMgrOperation05, "05"},
                                     {&IDeviceMgr::DeviceMgrOperation06, "06"},
                                     {&IDeviceMgr::DeviceMgrOperation07, "07"},
                                     {&IDeviceMgr::DeviceMgrOperation08, "08"},
                                     {&IDeviceMgr::DeviceMgrOperation09, "09"},
                                     {&IDeviceMgr::DeviceMgrOperation10, "10"},
                                     {&IDeviceMgr::DeviceMgrOperation11, "11"},
                                     {&IDeviceMgr::DeviceMgrOperation12, "12"},
                                     {&IDeviceMgr::DeviceMgrOperation13, "13"},
                                     {&IDeviceMgr::DeviceMgrOperation14, "14"},
                                     {&IDeviceMgr::DeviceMgrOperation15, "15"}});
    auto* locale =
        dynamic_cast<ILocaleMgrService*>(Query(host, HostService::kLocaleMgrId, HostService::kLocaleMgrNumber));
    ExpectSlotsRecorded<ILocaleMgrService>(host, locale, "LocaleMgr",
                                           {{&ILocaleMgrService::LocaleOperation03, "03"},
                                            {&ILocaleMgrService::LocaleOperation04, "04"},
                                            {&ILocaleMgrService::LocaleOperation05, "05"},
                                            {&ILocaleMgrService::LocaleOperation06, "06"}});
    auto* profiles =
        dynamic_cast<INetConnectProfileMgr*>(Query(host, HostService::kProfileMgrId, HostService::kProfileMgrNumber));
    ExpectSlotsRecorded<INetConnectProfileMgr>(host, profiles, "ProfileMgr",
                                               {{&INetConnectProfileMgr::ProfileMgrOperation03, "03"}});
    // GetProfile needs a stored profile to hand out. Its contents do not matter for the
    // placeholder calls.
    host.SetProfile(L"Internet", ProfileData{});
    // The null check is needed because a failed cast does not end the test inside the helper
    // above.
    INetConnectProfile* profile = profiles != nullptr ? profiles->GetProfile(L"Internet", 0) : nullptr;
    ExpectSlotsRecorded<INetConnectProfile>(host, profile, "Profile",
                                            {{&INetConnectProfile::ProfileOperation04, "04"},
                                             {&INetConnectProfile::ProfileOperation05, "05"},
                                             {&INetConnectProfile::ProfileOperation06, "06"},
                                             {&INetConnectProfile::ProfileOperation07, "07"},
                                             {&INetConnectProfile::ProfileOperation08, "08"},
                                             {&INetConnectProfile::ProfileOperation11, "11"},
                                             {&INetConnectProfile::ProfileOperation12, "12"}});
    for (IBaseInterface* object : std::initializer_list<IBaseInterface*>{device, locale, profiles, profile}) {
        // Skipping nulls lets the remaining objects be released even when one of the casts has
        // failed.
        if (object != nullptr) {
            object->Release();
        }
    }
    EXPECT_TRUE(host.AllReleased());
    EXPECT_EQ(host.MisuseCount(), 0);
}

TEST(RecordingListener, RecordsReportsInOrderWithTheCallingThread) {
    RecordingListener listener;
    // The second record has an empty connection name and a nonzero last field, so a listener that
    // skipped empty names or dropped that field would fail the comparison.
    const std::vector<StatusRecord> records = {{L"Office", L"VORTAN 1", 1, 2, 0}, {L"", L"Modem", 5, 2, 7}};
    FakeStatusSet set(records);
    FakeStatusSet empty({});
    uint32_t reporter = 0;
    std::thread thread([&] {
        reporter = static_cast<uint32_t>(GetCurrentThreadId());
        listener.OnMessage(L"Connecting to Office...");
        listener.OnConnectStatus(&set);
        listener.OnMessage(nullptr);
        listener.OnConnectStatus(&empty);
    });
    // Waits while the reporting thread may still be running, which exercises the wake-up across
    // threads. The join after it makes reporter readable.
    ASSERT_TRUE(listener.WaitForEvents(4));
    thread.join();

    const std::vector<ListenerEvent> events = listener.Events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, ListenerEvent::Kind::Message);
    EXPECT_EQ(events[0].text, L"Connecting to Office...");
    EXPECT_EQ(events[1].kind, ListenerEvent::Kind::Status);
    EXPECT_EQ(events[1].records, records);
    // A null message is stored with an empty text, so this flag is what tells it from a real empty
    // message. The empty status set below has no records either, but its flag stays false.
    EXPECT_TRUE(events[2].nullArgument);
    EXPECT_TRUE(events[3].records.empty());
    EXPECT_FALSE(events[3].nullArgument);
    for (const ListenerEvent& event : events) {
        EXPECT_EQ(event.threadId, reporter);
    }
    // The null message still takes its place in the list, as an empty text.
    EXPECT_THAT(listener.Messages(), ElementsAre(L"Connecting to Office...", L""));
    EXPECT_EQ(listener.StatusEvents().size(), 2u);
}

TEST(RecordingListener, AnEventCountsOnceItsHookIsDoneEvenWhenTheHookThrows) {
    RecordingListener listener;
    FakeStatusSet set({{L"Office", L"Modem", 0, 2, 0}});
    // The hook throws for status events alone, so the later message passes through it normally.
    listener.SetHook([](const ListenerEvent& event) {
        if (event.kind == ListenerEvent::Kind::Status) {
            throw std::runtime_error("listener fault");
        }
    });
    // The hook's exception must reach the caller of the listener, and the event must be counted
    // all the same, as the next wait shows.
    EXPECT_THROW(listener.OnConnectStatus(&set), std::runtime_error);
    EXPECT_TRUE(listener.WaitForStatusEvents(1));
    // One event has arrived, so waiting for two has to time out. The timeout is short because this
    // wait is expected to run to its end.
    EXPECT_FALSE(listener.WaitForEvents(2, std::chrono::milliseconds(20)));
    listener.OnMessage(L"after");
    EXPECT_TRUE(listener.WaitForEvents(2));
    listener.Clear();
    EXPECT_EQ(listener.Count(), 0u);
    // A timeout of zero checks the cleared count without blocking.
    EXPECT_FALSE(listener.WaitForEvents(1, std::chrono::milliseconds(0)));
}

}  // namespace
