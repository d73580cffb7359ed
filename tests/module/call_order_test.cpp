// The order in which one operation reaches the host's objects, the connection
// library and the listeners, read from one timeline of all three.
#include <mutex>
#include <string>
#include <vector>

#include "ServiceTestSupport.h"

namespace moduletest {
namespace {

// Gives each library call one line of text that the tests compare literally. Arguments are written
// only for the device name, device selection and power broadcast calls, so a test on NdisConnect
// here checks its place and not what it was given. A function without a case still yields an
// entry, which makes an unexpected call fail the comparison instead of vanishing.
std::string LibraryEntry(const NdisSimCall& call) {
    switch (call.function) {
        case NDISSIM_GET_CONN_STATE:
            return "NdisGetConnState";
        case NDISSIM_GET_DEVICE_NAME:
            return "NdisGetDeviceName(" + std::to_string(call.intArg) + ")";
        case NDISSIM_SELECT_DEVICE:
            return "NdisSelectDevice(" + std::string(call.text) + ")";
        case NDISSIM_CONNECT:
            return "NdisConnect";
        case NDISSIM_DISCONNECT:
            return "NdisDisconnect";
        case NDISSIM_CANCEL_CONNECT:
            return "NdisCancelConnect";
        case NDISSIM_CONNECTION_NOTIFICATION:
            return "NdisConnectionNotification";
        case NDISSIM_ON_POWERBROADCAST:
            return "NdisOnPowerbroadcast(" + std::to_string(call.wParam) + ", " + std::to_string(call.lParam) + ")";
        case NDISSIM_DESTROY_INSTANCE:
            return "NdisDestroyInstance";
        default:
            return "unknown library call";
    }
}

// Listener texts here are ASCII.
std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// Joins the records of one status report in a single entry, so a report with two records stays
// distinct from two reports. A record with no connection name, device "Ethernet adapter" and
// status 0 gives "status |Ethernet adapter|0"; a report without records gives just "status".
std::string ListenerEntry(const ListenerEvent& event) {
    if (event.kind == ListenerEvent::Kind::Message) {
        return "message " + Narrow(event.text);
    }
    std::string entry = "status";
    for (const StatusRecord& record : event.records) {
        entry +=
            " " + Narrow(record.connectName) + "|" + Narrow(record.deviceName) + "|" + std::to_string(record.status);
    }
    return entry;
}

// What the host's objects, the library and the listener receive, in one
// order: each library call and each report takes in first the host calls
// made before it. For operations on the calling thread only; the hooks are
// removed when the timeline goes.
class Timeline {
public:
    // The host's records are cleared first so that its event list starts empty, matching
    // hostEventsTaken_ at 0. Setup steps made before construction therefore stay out of the
    // timeline.
    Timeline(SampleHost& host, LibraryWatch& watch, RecordingListener& listener)
        : host_(host), watch_(watch), listener_(listener) {
        host_.ClearRecords();
        watch_.SetHook([this](const NdisSimCall& call) { Add(LibraryEntry(call)); });
        listener_.SetHook([this](const ListenerEvent& event) { Add(ListenerEntry(event)); });
    }

    ~Timeline() {
        // Both hooks capture this, so they must be gone before the members they write to are
        // destroyed.
        watch_.SetHook(nullptr);
        listener_.SetHook(nullptr);
    }

    // A copy would not be the object the hooks point to, and its destructor would remove the hooks
    // of the original.
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    // Takes in the host calls made since the last library call or report, which no hook would
    // otherwise pick up. An operation that ends on a host call, such as releasing a profile,
    // depends on this.
    std::vector<std::string> Entries() {
        std::lock_guard lock(mutex_);
        TakeHostEvents();
        return entries_;
    }

private:
    // Host calls have no hook of their own, so they are fetched here before the new entry is
    // appended; the other way round they would appear after the call they preceded.
    void Add(std::string entry) {
        std::lock_guard lock(mutex_);
        TakeHostEvents();
        entries_.push_back(std::move(entry));
    }

    // Called with mutex_ held.
    void TakeHostEvents() {
        // The host returns its whole list each time, and only the part past hostEventsTaken_ is
        // new. In the Connect test three events are taken before the message; at NdisConnect the
        // list holds 18, so indexes 3 to 17 are added.
        const std::vector<std::string> events = host_.Events();
        for (size_t i = hostEventsTaken_; i < events.size(); ++i) {
            entries_.push_back("host " + events[i]);
        }
        hostEventsTaken_ = events.size();
    }

    SampleHost& host_;
    LibraryWatch& watch_;
    RecordingListener& listener_;
    std::mutex mutex_;
    std::vector<std::string> entries_;  // guarded by mutex_
    // An index into the host's list, so that list may only grow while the timeline lives; clearing
    // it midway would make later events be skipped.
    size_t hostEventsTaken_ = 0;        // guarded by mutex_
};

class CallOrderTest : public ServiceTestBase {
protected:
    // The first Connect puts the library in use; the worker then waits
    // quietly and the next operations are the calling thread's alone.
    void PutTheLibraryInUse() {
        ASSERT_TRUE(service->Connect(L"Internet"));
        // Without this wait, calls from the first connection could still arrive after a timeline
        // has set its hooks and mix with the tested operation.
        ASSERT_TRUE(watch.WaitForCalls(NDISSIM_CONNECTION_NOTIFICATION, 1));
        listener.Clear();
    }
};

// The full list is compared, so an extra, missing or swapped call fails. It also fixes that the
// profile is released before NdisConnect.
TEST_F(CallOrderTest, ConnectAnnouncesThenChoosesTheDeviceThenReadsTheProfileInOrder) {
    PutTheLibraryInUse();
    Timeline timeline(host, watch, listener);
    ASSERT_TRUE(service->Connect(L"Internet"));
    EXPECT_EQ(timeline.Entries(), (std::vector<std::string>{
                                      "host QueryService LocaleMgr",
                                      "host LocaleMgr.GetString IDS_MSG_DIAPUP_CONNECT",
                                      "host LocaleMgr.Release",
                                      "message Connecting to Internet...",
                                      "NdisGetDeviceName(0)",
                                      "NdisGetDeviceName(1)",
                                      "NdisSelectDevice(Data modem VORTAN 7)",
                                      "host QueryService ProfileMgr",
                                      "host ProfileMgr.GetProfile Internet",
                                      "host ProfileMgr.Release",
                                      "host Profile.IsValid",
                                      "host Profile.GetConnectText1",
                                      "host Profile.GetConnectText2",
                                      "host Profile.GetConnectText3",
                                      "host Profile.GetConnectText4",
                                      "host Profile.GetConnectText5",
                                      "host Profile.GetConnectText6",
                                      "host Profile.GetConnectText7",
                                      "host Profile.GetConnectText8",
                                      "host Profile.GetConnectOption1",
                                      "host Profile.GetConnectOption2",
                                      "host Profile.Release",
                                      "NdisConnect",
                                  }));
}

TEST_F(CallOrderTest, ProfileManagerIsReleasedRightAfterGetProfileAlsoWithoutAProfile) {
    PutTheLibraryInUse();
    ProfileData invalid = MakeProfile({L"user"});
    invalid.valid = false;
    host.SetProfile(L"Invalid", invalid);
    for (const wchar_t* name : {L"Unknown", L"Invalid"}) {
        // A new timeline for each name restarts the record, and the previous one has removed its
        // hooks by then.
        Timeline timeline(host, watch, listener);
        EXPECT_FALSE(service->Connect(name));
        std::vector<std::string> profileCalls;
        for (const std::string& entry : timeline.Entries()) {
            // The prefix matches both the manager's and the profile's own calls, but not "host
            // QueryService ProfileMgr".
            if (entry.starts_with("host Profile")) {
                profileCalls.push_back(entry);
            }
        }
        std::vector<std::string> expected{"host ProfileMgr.GetProfile " + Narrow(name), "host ProfileMgr.Release"};
        // Only this name has a profile object, so only here are a validity check and a release
        // expected; none of its texts may be read.
        if (std::wstring(name) == L"Invalid") {
            expected.insert(expected.end(), {"host Profile.IsValid", "host Profile.Release"});
        }
        EXPECT_EQ(profileCalls, expected) << Narrow(name);
    }
}

// The device name is fetched between the two steps and appears in the report, whose connection
// name is empty.
TEST_F(CallOrderTest, DisconnectTellsTheLibraryBeforeTheListeners) {
    PutTheLibraryInUse();
    Timeline timeline(host, watch, listener);
    ASSERT_TRUE(service->Disconnect(0));
    EXPECT_EQ(timeline.Entries(),
              (std::vector<std::string>{"NdisDisconnect", "NdisGetDeviceName(0)", "status |Ethernet adapter|0"}));
}

// The exact match also shows that this notice produces no listener report.
TEST_F(CallOrderTest, HibernateNoticeIsTracedBeforeTheLibraryHearsIt) {
    PutTheLibraryInUse();
    Timeline timeline(host, watch, listener);
    EXPECT_EQ(notify->Notify(NTF_SYS_HIBERNATEMSG, 4, 0), 0);
    EXPECT_EQ(timeline.Entries(), (std::vector<std::string>{"host QueryService Trace", "host Trace.WriteTrace",
                                                            "NdisOnPowerbroadcast(4, 0)"}));
}

}  // namespace
}  // namespace moduletest
