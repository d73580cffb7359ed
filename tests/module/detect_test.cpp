// The detection body on the worker thread: it registers an event with the
// library, reports every setting of it as a drop, and ends on a stop request,
// a failed reset, a refused registration, a failed event creation or an
// exception of its own (not a listener's); the service's destructor cleans up
// after it in order.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include "kernel32_standin_control.h"
#endif
#include "ServiceTestPeer.h"
#include "ServiceTestSupport.h"

namespace moduletest {
namespace {

// Set when the thread on which Arm() was called has ended (thread-local
// destructors run at its exit, before it can be joined).
std::atomic<bool> g_armedThreadEnded{false};

struct ThreadEndSentinel {
    bool armed = false;
    ~ThreadEndSentinel() {
        if (armed) {
            g_armedThreadEnded.store(true);
        }
    }
    static void Arm() {
        static thread_local ThreadEndSentinel sentinel;
        sentinel.armed = true;
    }
};

class DetectTest : public ServiceTestBase {
protected:
    // Connects and waits until the body has registered its event; the event.
    HANDLE ConnectAndWaitForRegistration() {
        EXPECT_TRUE(service->Connect(L"Internet"));
        EXPECT_TRUE(watch.WaitForCalls(NDISSIM_CONNECTION_NOTIFICATION, 1));
        return watch.First(NDISSIM_CONNECTION_NOTIFICATION).event;
    }

    std::vector<std::wstring> StatusReports() const { return Describe(listener.StatusEvents()); }

    bool BodyEnds() const { return ServiceTestPeer::DetectThread(*impl)->WaitForEnd(kWaitMs); }
};

TEST_F(DetectTest, EachSettingAfterAResetIsOneDropReportOnTheWorkerThread) {
    ConnectAndWaitForRegistration();
    const NdisSimCall registration = watch.First(NDISSIM_CONNECTION_NOTIFICATION);
    EXPECT_NE(registration.event, nullptr);
    EXPECT_EQ(registration.intArg, 2);
    EXPECT_NE(registration.threadId, static_cast<uint32_t>(GetCurrentThreadId()));

    for (size_t i = 0; i < 3; ++i) {
        if (i == 2) {
            // The report carries the name kept at that moment.
            EXPECT_FALSE(service->Connect(L"Unknown"));
        }
        ASSERT_EQ(NdisSimSignalDrop(), 0);
        ASSERT_TRUE(listener.WaitForStatusEvents(i + 1));
        ASSERT_EQ(NdisSimWaitEventClear(kWaitMs), 0);
    }
    EXPECT_EQ(StatusReports(),
              (std::vector<std::wstring>{StatusSet(L"Internet", kDevice0, 0), StatusSet(L"Internet", kDevice0, 0),
                                         StatusSet(L"Unknown", kDevice0, 0)}));
    for (const ListenerEvent& report : listener.StatusEvents()) {
        EXPECT_EQ(report.threadId, registration.threadId);
    }
}

TEST_F(DetectTest, RefusedRegistrationEndsTheBodyAndLeavesTheEventToTheDestructor) {
#if !defined(_WIN32)
    const int openBefore = Kernel32StandInOpenEventCount();
#endif
    NdisSimSetResult(NDISSIM_CONNECTION_NOTIFICATION, 1);
    ASSERT_TRUE(service->Connect(L"Internet"));
    ASSERT_TRUE(BodyEnds());
    EXPECT_EQ(NdisSimCountCalls(NDISSIM_CONNECTION_NOTIFICATION), 1);
    const HANDLE event = ServiceTestPeer::ConnectEvent(*impl);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event, watch.First(NDISSIM_CONNECTION_NOTIFICATION).event);

    OnDestroy();
    EXPECT_EQ(ServiceTestPeer::ConnectEvent(*impl), event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "still open after OnDestroy";
#if !defined(_WIN32)
    EXPECT_EQ(Kernel32StandInOpenEventCount(), openBefore + 1);
#endif

    ReleasePlugin();
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED) << "closed by the destructor";
#if !defined(_WIN32)
    EXPECT_EQ(Kernel32StandInOpenEventCount(), openBefore - 1) << "the event and the worker's stop event";
#endif
    EXPECT_TRUE(listener.StatusEvents().empty());
}

TEST_F(DetectTest, FailedResetReportsOnceAndEndsTheBody) {
    // The library closes the event while the first report is out, so that
    // the body's reset after it fails. (Closed during the report, not while
    // the body waits: Windows hands a closed handle's value to the next new
    // object, and the body would then wait on that one.)
    listener.SetHook([](const ListenerEvent& event) {
        if (event.kind == ListenerEvent::Kind::Status) {
            EXPECT_EQ(NdisSimCloseEvent(), 0);
        }
    });
    ConnectAndWaitForRegistration();
    ASSERT_EQ(NdisSimSignalDrop(), 0);
    ASSERT_TRUE(BodyEnds());
    EXPECT_EQ(StatusReports(), std::vector<std::wstring>{StatusSet(L"Internet", kDevice0, 0)});
    EXPECT_EQ(ServiceTestPeer::ConnectEvent(*impl), nullptr);
}

#if !defined(_WIN32)
// A failed wait counts as a setting of the event: one report, then the reset
// of the closed event fails and ends the body. Linux only: the stand-in never
// hands a closed handle's value to a new object, Windows may do so at once.
TEST_F(DetectTest, FailedWaitIsReportedAsADrop) {
    ConnectAndWaitForRegistration();
    // Closed while the body waits or is about to: its next wait fails.
    ASSERT_EQ(NdisSimCloseEvent(), 0);
    ASSERT_TRUE(BodyEnds());
    EXPECT_EQ(StatusReports(), std::vector<std::wstring>{StatusSet(L"Internet", kDevice0, 0)});
    EXPECT_EQ(ServiceTestPeer::ConnectEvent(*impl), nullptr);
}

TEST_F(DetectTest, FailedEventCreationEndsTheBodyWithoutRegistering) {
    Kernel32StandInFailCreateEvent(1);
    ASSERT_TRUE(service->Connect(L"Internet"));
    ASSERT_TRUE(BodyEnds());
    Kernel32StandInFailCreateEvent(0);
    EXPECT_EQ(NdisSimCountCalls(NDISSIM_CONNECTION_NOTIFICATION), 0);
    EXPECT_EQ(ServiceTestPeer::ConnectEvent(*impl), nullptr);
    EXPECT_TRUE(listener.StatusEvents().empty());
}
#endif

// A listener that throws on the worker thread misses its own call only: the
// listener after it hears the drop, a trace line names the broadcast, and the
// body goes on to report the next drop.
TEST_F(DetectTest, ThrowingListenerDoesNotEndDetection) {
    RecordingListener later;  // outlives the plug-in, as a host's must
    listener.SetHook([](const ListenerEvent& event) {
        if (event.kind == ListenerEvent::Kind::Status) {
            throw std::runtime_error("listener fault");
        }
    });
    ASSERT_TRUE(service->AddEventSink(&later));
    ConnectAndWaitForRegistration();
    for (size_t drop = 1; drop <= 2; ++drop) {
        ASSERT_EQ(NdisSimSignalDrop(), 0);
        ASSERT_TRUE(later.WaitForStatusEvents(drop)) << "drop " << drop;
        ASSERT_EQ(NdisSimWaitEventClear(kWaitMs), 0);
    }
    EXPECT_TRUE(ServiceTestPeer::DetectThread(*impl)->IsRunning());
    EXPECT_EQ(listener.StatusEvents().size(), 2u);
    EXPECT_EQ(Describe(later.StatusEvents()),
              (std::vector<std::wstring>{StatusSet(L"Internet", kDevice0, 0), StatusSet(L"Internet", kDevice0, 0)}));

    std::vector<std::string> lines;
    for (const TraceLine& line : host.TraceLines()) {
        lines.push_back(line.text);
    }
    EXPECT_EQ(lines, std::vector<std::string>(2, "CNDISServiceImpl::BroadcastStatus listener exception!"));
    OnDestroy();
    EXPECT_TRUE(BodyEnds());
}

TEST_F(DetectTest, StopRequestEndsTheBodyAtOnceAndClosesTheEvent) {
    const HANDLE event = ConnectAndWaitForRegistration();
    ASSERT_TRUE(ServiceTestPeer::DetectThread(*impl)->IsRunning());

    const auto start = std::chrono::steady_clock::now();
    OnDestroy();
    const auto took = std::chrono::steady_clock::now() - start;

    // The stop wakes the body's wait: no poll period of 1000 ms to sit out.
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_FALSE(ServiceTestPeer::DetectThread(*impl)->IsRunning());
    EXPECT_EQ(ServiceTestPeer::ConnectEvent(*impl), nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED) << "the event is closed";
    EXPECT_TRUE(listener.StatusEvents().empty()) << "a library that never sets the event gets no report";
}

TEST_F(DetectTest, DestructorStopsTheThreadAndClosesTheEventBeforeEndingTheLibrary) {
    g_armedThreadEnded.store(false);
    watch.SetHook([](const NdisSimCall& call) {
        if (call.function == NDISSIM_CONNECTION_NOTIFICATION) {
            ThreadEndSentinel::Arm();  // on the worker thread
        }
    });
    const HANDLE event = ConnectAndWaitForRegistration();

    struct SeenAtDestroy {
        int calls = 0;
        bool threadEnded = false;
        bool eventClosed = false;
    } seen;
    watch.SetHook([&seen, event](const NdisSimCall& call) {
        if (call.function == NDISSIM_DESTROY_INSTANCE) {
            ++seen.calls;
            seen.threadEnded = g_armedThreadEnded.load();
            seen.eventClosed = WaitForSingleObject(event, 0) == WAIT_FAILED;
        }
    });
    // Without OnDestroy: the destructor stops the running thread itself.
    ReleasePlugin(false);
    watch.SetHook(nullptr);

    EXPECT_EQ(seen.calls, 1);
    EXPECT_TRUE(seen.threadEnded);
    EXPECT_TRUE(seen.eventClosed);
    NdisSimCall last{};
    ASSERT_EQ(NdisSimGetCall(NdisSimCallCount() - 1, &last), 0);
    EXPECT_EQ(last.function, NDISSIM_DESTROY_INSTANCE) << "the last call";
}

// A listener that never returns from a drop report keeps the worker from
// ending: OnDestroy gives it the grace period and then ends it by force.
TEST_F(DetectTest, AListenerThatNeverReturnsIsEndedByForceAfterTheGrace) {
#if defined(DIALBRIDGE_TSAN)
    GTEST_SKIP() << "a forced end is not run under ThreadSanitizer";
#endif
    const HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE neverSet = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(entered, nullptr);
    ASSERT_NE(neverSet, nullptr);
    listener.SetHook([entered, neverSet](const ListenerEvent& event) {
        if (event.kind == ListenerEvent::Kind::Status) {
            SetEvent(entered);
            WaitForSingleObject(neverSet, INFINITE);  // where only a forced end reaches it
        }
    });
    ConnectAndWaitForRegistration();
    ASSERT_EQ(NdisSimSignalDrop(), 0);
    ASSERT_EQ(WaitForSingleObject(entered, kWaitMs), WAIT_OBJECT_0);

    const auto start = std::chrono::steady_clock::now();
    OnDestroy();
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_FALSE(ServiceTestPeer::DetectThread(*impl)->IsRunning());
    // A grace of 4 to 5 s, with slack for a loaded machine.
    EXPECT_GE(took, std::chrono::milliseconds(4000));
    EXPECT_LT(took, std::chrono::milliseconds(6000));
    listener.SetHook(nullptr);
    CloseHandle(entered);
    CloseHandle(neverSet);
}

TEST_F(DetectTest, ServiceDestroyedBeforeAnyConnectLeavesTheLibraryAlone) {
    ReleasePlugin();
    EXPECT_EQ(NdisSimCountCalls(NDISSIM_DESTROY_INSTANCE), 0);
    EXPECT_EQ(NdisSimCallCount(), 0);
}

}  // namespace
}  // namespace moduletest
