// The simulated connection library does what the module tests rely on.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NdisSim.hpp"

namespace {

using ::testing::ElementsAre;

// An upper bound for WaitFor, which returns as soon as its condition holds; a run pays the full
// time when a report fails to arrive.
constexpr auto kWait = std::chrono::seconds(30);

// One callback as it looked from the thread that ran it; RecordProgress fills it in before taking
// the probe's lock.
struct ProgressReport {
    int32_t progress;
    int32_t error;
    uint32_t threadId;
    bool libraryThread;
    bool insideConnect;
    // The number of NDISSIM_CONNECT calls counted when the callback began; 1 during the first
    // Connect shows that the call was recorded before its report went out.
    int32_t connectsLogged;
};

// What the progress callback saw; the callback is a plain function, as the
// library expects it.
struct ProgressProbe {
    // Guards `reports`, `release` and `blocked`. `insideConnect` is atomic instead, because the
    // callback reads it before it takes this lock.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ProgressReport> reports;
    std::atomic<bool> insideConnect{false};
    // When set, the callback waits until `release` is set.
    bool block = false;
    bool release = false;
    // Set by the callback just before it waits, so that another thread can tell that a delivery is
    // really in progress before it sets `release`.
    bool blocked = false;

    // Returns false on a timeout. More reports than `count` also satisfy it, so a test that
    // expects an exact number checks the size afterwards.
    bool WaitFor(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kWait, [&] { return reports.size() >= count; });
    }

    std::vector<ProgressReport> Reports() {
        std::lock_guard lock(mutex);
        return reports;
    }
};

// The way from the plain callback to the current test's probe. RecordProgress uses it without a
// null check, so it must stay set for as long as a library thread may still deliver.
ProgressProbe* g_probe = nullptr;

void CALLBACK RecordProgress(uint32_t, int32_t progress, int32_t error) {
    // Built before locking: the thread id and the flags describe the moment of delivery, not the
    // moment at which the lock became free.
    ProgressReport report{progress,
                          error,
                          static_cast<uint32_t>(GetCurrentThreadId()),
                          NdisSimIsLibraryThread() != 0,
                          g_probe->insideConnect.load(),
                          NdisSimCountCalls(NDISSIM_CONNECT)};
    std::unique_lock lock(g_probe->mutex);
    if (g_probe->block) {
        g_probe->blocked = true;
        g_probe->changed.notify_all();
        // Waiting gives up the mutex, which lets the releasing thread take it and set `release`.
        g_probe->changed.wait(lock, [] { return g_probe->release; });
    }
    // Stored after the wait, so a blocked delivery adds nothing to `reports` until it has been let
    // go.
    g_probe->reports.push_back(report);
    g_probe->changed.notify_all();
}

class NdisSimTest : public ::testing::Test {
protected:
    NdisSimTest() { g_probe = &probe_; }
    // This body runs while `probe_` still exists. Resetting first ends any delivery in progress,
    // and then the pointer can be cleared; the other order would let a late callback dereference
    // null.
    ~NdisSimTest() override {
        NdisSimReset();
        g_probe = nullptr;
    }

    // Raises the flag for the length of the call, so an inline report sees true. A threaded report
    // may see either value, which is why the threaded test does not check it.
    int32_t Connect(NdisConnectParams* params) {
        probe_.insideConnect = true;
        const int32_t result = NdisConnect(params, RecordProgress);
        probe_.insideConnect = false;
        return result;
    }

    // Members are destroyed in reverse order, so `probe_` goes before this one resets the library.
    // The destructor's own reset is therefore needed as well.
    ndissim::ScopedReset reset_;
    ProgressProbe probe_;
};

uint32_t ThisThread() {
    return static_cast<uint32_t>(GetCurrentThreadId());
}

TEST_F(NdisSimTest, LogsEveryCallWithArgumentsScriptedResultAndACopyOfTheBlock) {
    NdisSimSetConnState(1);
    // Each function gets a different result, so a mix-up between two of them would show in the
    // checks below.
    NdisSimSetResult(NDISSIM_SELECT_DEVICE, 3);
    NdisSimSetResult(NDISSIM_CONNECT, 38);
    NdisSimSetResult(NDISSIM_DISCONNECT, 4);
    NdisSimSetResult(NDISSIM_CANCEL_CONNECT, 5);
    NdisSimSetResult(NDISSIM_CONNECTION_NOTIFICATION, 6);
    NdisSimSetResult(NDISSIM_ON_POWERBROADCAST, 7);
    NdisSimSetResult(NDISSIM_DESTROY_INSTANCE, 8);
    // A refused request delivers no report.
    NdisSimSetConnectProgress(NDISSIM_PROGRESS_INLINE, 1, 0);

    NdisConnectParams params{};
    std::strcpy(params.text1, "user");
    std::strcpy(params.text8, "last");
    params.options = 3;
    // Taken before `text1` is overwritten below; the logged block must match this copy and not the
    // changed original.
    const NdisConnectParams sent = params;
    HANDLE fakeEvent = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x1234));

    EXPECT_EQ(NdisGetConnState(), 1);
    EXPECT_STREQ(NdisGetDeviceName(5), "");
    EXPECT_EQ(NdisSelectDevice("VORTAN 1"), 3);
    EXPECT_EQ(Connect(&params), 38);
    std::strcpy(params.text1, "changed after the call");
    EXPECT_EQ(NdisDisconnect(), 4);
    EXPECT_EQ(NdisCancelConnect(), 5);
    EXPECT_EQ(NdisConnectionNotification(fakeEvent, 2), 6);
    EXPECT_EQ(NdisOnPowerbroadcast(68, 0xDEADBEEFu), 7);
    EXPECT_EQ(NdisDestroyInstance(), 8);

    const std::vector<NdisSimCall> calls = ndissim::Calls();
    std::vector<int32_t> functions;
    for (const NdisSimCall& call : calls) {
        functions.push_back(call.function);
        EXPECT_EQ(call.threadId, ThisThread());
    }
    EXPECT_THAT(functions,
                ElementsAre(NDISSIM_GET_CONN_STATE, NDISSIM_GET_DEVICE_NAME, NDISSIM_SELECT_DEVICE, NDISSIM_CONNECT,
                            NDISSIM_DISCONNECT, NDISSIM_CANCEL_CONNECT, NDISSIM_CONNECTION_NOTIFICATION,
                            NDISSIM_ON_POWERBROADCAST, NDISSIM_DESTROY_INSTANCE));
    ASSERT_EQ(calls.size(), 9u);
    EXPECT_EQ(calls[0].result, 1);
    EXPECT_EQ(calls[1].intArg, 5);
    EXPECT_STREQ(calls[2].text, "VORTAN 1");
    EXPECT_EQ(calls[3].result, 38);
    EXPECT_EQ(calls[3].callback, &RecordProgress);
    EXPECT_EQ(std::memcmp(&calls[3].params, &sent, sizeof(sent)), 0);
    EXPECT_EQ(ndissim::FieldText(calls[3].params.text8), "last");
    EXPECT_EQ(calls[6].event, fakeEvent);
    EXPECT_EQ(calls[6].intArg, 2);
    EXPECT_EQ(calls[7].wParam, 68u);
    EXPECT_EQ(calls[7].lParam, 0xDEADBEEFu);
    EXPECT_EQ(calls[8].result, 8);
    EXPECT_EQ(NdisSimCountCalls(NDISSIM_CONNECT), 1);
    EXPECT_TRUE(probe_.Reports().empty());
    NdisSimCall none{};
    // Nine calls have the indices 0 to 8, so 9 is the first one past the end.
    EXPECT_EQ(NdisSimGetCall(9, &none), -1);
}

TEST_F(NdisSimTest, DeviceNamesFromTheListOrEndlessStayValidUntilTheThreadsNextCall) {
    // An empty name inside the list reads the same as an index past its end: 1 and 3 both give "".
    ndissim::SetDevices({"Modem", "", "VORTAN X"});
    EXPECT_STREQ(NdisGetDeviceName(0), "Modem");
    EXPECT_STREQ(NdisGetDeviceName(1), "");
    EXPECT_STREQ(NdisGetDeviceName(3), "");
    EXPECT_STREQ(NdisGetDeviceName(-1), "");
    // This thread asks for no other name until `kept` is checked; in between, another thread makes
    // a query and the list is replaced, and neither may change the text.
    const char* kept = NdisGetDeviceName(2);
    std::thread([] { EXPECT_STREQ(NdisGetDeviceName(0), "Modem"); }).join();
    ndissim::SetDevices({"Other"});
    EXPECT_STREQ(kept, "VORTAN X");

    NdisSimSetEndlessDevices(1);
    const char* endless = NdisGetDeviceName(7);
    std::thread([] { EXPECT_STREQ(NdisGetDeviceName(8), "Device 8"); }).join();
    EXPECT_STREQ(endless, "Device 7");

    // A full scan, as the device list query makes it, with the log off.
    NdisSimClearCalls();
    // Turning the log off stops the entries but not the counters, hence 0 logged calls and 65535
    // counted ones below.
    NdisSimSetLogging(0);
    std::string last;
    for (int32_t i = 0; i < 65535; ++i) {
        last = NdisGetDeviceName(i);
        ASSERT_FALSE(last.empty()) << i;
    }
    EXPECT_EQ(last, "Device 65534");
    EXPECT_EQ(NdisSimCallCount(), 0);
    EXPECT_EQ(NdisSimCountCalls(NDISSIM_GET_DEVICE_NAME), 65535);

    // The list set before endless mode is still there and applies again.
    NdisSimSetEndlessDevices(0);
    EXPECT_STREQ(NdisGetDeviceName(0), "Other");
    EXPECT_STREQ(NdisGetDeviceName(1), "");
}

TEST_F(NdisSimTest, InlineProgressRunsInsideConnectAfterTheCallWasLogged) {
    NdisSimSetConnectProgress(NDISSIM_PROGRESS_INLINE, 1, 0);
    NdisConnectParams params{};
    EXPECT_EQ(Connect(&params), 0);
    const std::vector<ProgressReport> reports = probe_.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].progress, 1);
    EXPECT_EQ(reports[0].error, 0);
    EXPECT_TRUE(reports[0].insideConnect);
    EXPECT_FALSE(reports[0].libraryThread);
    EXPECT_EQ(reports[0].threadId, ThisThread());
    EXPECT_EQ(reports[0].connectsLogged, 1);
}

TEST_F(NdisSimTest, ThreadedProgressRunsOnALibraryThreadAfterConnectReturned) {
    NdisSimSetConnectProgress(NDISSIM_PROGRESS_THREAD, 3, 41);
    NdisConnectParams params{};
    {
        // Released at the end of this block, because WaitFor below locks the same mutex.
        std::lock_guard lock(probe_.mutex);
        EXPECT_EQ(Connect(&params), 0);
        // NdisConnect must not wait for the report: the callback needs the
        // lock this thread holds.
    }
    ASSERT_TRUE(probe_.WaitFor(1));
    // WaitFor can return while the callback is still finishing; after this wait the library thread
    // is done, and a surplus report would be in the list too.
    NdisSimWaitIdle();
    const std::vector<ProgressReport> reports = probe_.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].progress, 3);
    EXPECT_EQ(reports[0].error, 41);
    EXPECT_TRUE(reports[0].libraryThread);
    EXPECT_NE(reports[0].threadId, ThisThread());
    EXPECT_EQ(NdisSimIsLibraryThread(), 0);

    // Without a scripted report nothing arrives.
    NdisSimSetConnectProgress(NDISSIM_PROGRESS_NONE, 1, 0);
    EXPECT_EQ(Connect(&params), 0);
    NdisSimWaitIdle();
    EXPECT_EQ(probe_.Reports().size(), 1u);
}

TEST_F(NdisSimTest, FireProgressCallsTheLatestCallbackWhereAsked) {
    // Before the first Connect there is no callback to call, so both ways of firing answer -1.
    EXPECT_EQ(NdisSimFireProgress(1, 0, 0), -1);
    EXPECT_EQ(NdisSimFireProgressAsync(1, 0), -1);
    NdisConnectParams params{};
    NdisSimSetResult(NDISSIM_CONNECT, 40);  // a refused call still leaves its callback
    Connect(&params);

    EXPECT_EQ(NdisSimFireProgress(1, 0, 0), 0);
    // With the last argument 1 the callback runs on a library thread, yet the call waits for it.
    // The third report is fired after that, so the order checked below is fixed.
    EXPECT_EQ(NdisSimFireProgress(5, 7, 1), 0);  // returns once the callback has run
    EXPECT_EQ(NdisSimFireProgressAsync(2, 0), 0);
    NdisSimWaitIdle();

    const std::vector<ProgressReport> reports = probe_.Reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].progress, 1);
    EXPECT_FALSE(reports[0].libraryThread);
    EXPECT_EQ(reports[0].threadId, ThisThread());
    EXPECT_EQ(reports[1].progress, 5);
    EXPECT_EQ(reports[1].error, 7);
    EXPECT_TRUE(reports[1].libraryThread);
    EXPECT_EQ(reports[2].progress, 2);
    EXPECT_TRUE(reports[2].libraryThread);
}

TEST_F(NdisSimTest, SignalsAndClosesOnlyARegisteredEvent) {
    // A manual-reset event: the successful wait below leaves it signalled, and ResetEvent has to
    // clear it.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(NdisSimSignalDrop(), -1);
    NdisSimSetResult(NDISSIM_CONNECTION_NOTIFICATION, 1);
    EXPECT_EQ(NdisConnectionNotification(event, 2), 1);
    EXPECT_EQ(NdisSimSignalDrop(), -1) << "a refused registration registers nothing";

    NdisSimSetResult(NDISSIM_CONNECTION_NOTIFICATION, 0);
    EXPECT_EQ(NdisConnectionNotification(event, 2), 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_EQ(NdisSimSignalDrop(), 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(event));

    // This closes the test's own handle, so the test does not call CloseHandle; the registration
    // goes with it, and a second close answers -1.
    EXPECT_EQ(NdisSimCloseEvent(), 0);
    EXPECT_FALSE(ResetEvent(event)) << "the owner's handle is gone";
    EXPECT_EQ(NdisSimSignalDrop(), -1);
    EXPECT_EQ(NdisSimCloseEvent(), -1);
}

// Has no lock: the observed calls in these tests are all made on the test's own thread.
struct ObserverLog {
    std::vector<int32_t> functions;
    std::vector<int32_t> logSizes;
    std::vector<std::string> texts;
};

void Observe(const NdisSimCall* call, void* context) {
    auto* log = static_cast<ObserverLog*>(context);
    log->functions.push_back(call->function);
    // Calling back into the library proves that no lock is held.
    log->logSizes.push_back(NdisSimCallCount());
    log->texts.emplace_back(call->text);
}

TEST_F(NdisSimTest, ObserverSeesEachCallOnceLoggedAlsoWithTheLogOff) {
    ObserverLog log;
    NdisSimSetObserver(Observe, &log);
    NdisGetConnState();
    NdisSelectDevice("Modem");
    NdisSimSetLogging(0);
    NdisDisconnect();
    NdisSimSetObserver(nullptr, nullptr);
    NdisCancelConnect();

    EXPECT_THAT(log.functions, ElementsAre(NDISSIM_GET_CONN_STATE, NDISSIM_SELECT_DEVICE, NDISSIM_DISCONNECT));
    // Each call is logged before the observer runs, giving 1 and then 2; the third comes with the
    // log off and leaves the size at 2.
    EXPECT_THAT(log.logSizes, ElementsAre(1, 2, 2));
    EXPECT_EQ(log.texts[1], "Modem");
    EXPECT_EQ(NdisSimCallCount(), 2);
    EXPECT_EQ(NdisSimCountCalls(NDISSIM_CANCEL_CONNECT), 1);
    NdisSimClearCalls();
    EXPECT_EQ(NdisSimCallCount(), 0);
    EXPECT_EQ(NdisSimCountCalls(NDISSIM_CANCEL_CONNECT), 0);
}

TEST_F(NdisSimTest, ResetWaitsForADeliveringThreadAndRestoresTheInitialState) {
    ObserverLog log;
    NdisSimSetObserver(Observe, &log);
    ndissim::SetDevices({"Modem"});
    NdisSimSetConnState(1);
    NdisSimSetResult(NDISSIM_DISCONNECT, 9);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    NdisConnectionNotification(event, 2);

    // Set without the lock, which works because the library thread that reads it is started later,
    // by Connect.
    probe_.block = true;
    NdisSimSetConnectProgress(NDISSIM_PROGRESS_THREAD, 1, 0);
    NdisConnectParams params{};
    EXPECT_EQ(Connect(&params), 0);
    // Lets the blocked callback go once it runs; Reset must wait for it.
    std::thread releaser([this] {
        std::unique_lock lock(probe_.mutex);
        probe_.changed.wait(lock, [this] { return probe_.blocked; });
        probe_.release = true;
        probe_.changed.notify_all();
    });
    NdisSimReset();
    // The blocked callback stores its report after its release, so finding it here shows that
    // Reset waited for the delivery to finish.
    EXPECT_EQ(probe_.Reports().size(), 1u);
    releaser.join();

    EXPECT_EQ(NdisSimCallCount(), 0);
    EXPECT_STREQ(NdisGetDeviceName(0), "");
    EXPECT_EQ(NdisGetConnState(), 0);
    EXPECT_EQ(NdisDisconnect(), 0);
    EXPECT_EQ(NdisSimSignalDrop(), -1);
    EXPECT_EQ(NdisSimFireProgress(1, 0, 0), -1);
    // The scripted progress is gone too: the call succeeds, but the report count stays at 1.
    EXPECT_EQ(Connect(&params), 0);
    NdisSimWaitIdle();
    EXPECT_EQ(probe_.Reports().size(), 1u);
    // The two are the event registration and the first Connect, both made before the reset.
    EXPECT_EQ(log.functions.size(), 2u) << "the observer is gone";
    // The device name, state, disconnect and connect calls made since the reset; the NdisSim
    // control calls are not logged.
    EXPECT_EQ(NdisSimCallCount(), 4);
    CloseHandle(event);
}

}  // namespace
