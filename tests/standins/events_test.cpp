// Event semantics. The same source runs against the Linux stand-in and, in
// the Windows build under Wine, against the real Win32 events, so every
// expectation outside the Linux-only block holds for both.

#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <thread>
#include <vector>

#include "standin_test_support.h"

#if !defined(_WIN32)
#include "kernel32_standin_control.h"
#endif

namespace {

// Events made for one test, closed at its end.
class Events {
public:
    Events() = default;
    Events(const Events&) = delete;
    Events& operator=(const Events&) = delete;
    // Also runs when an ASSERT leaves the test early, so the handles are closed on that path too.
    ~Events() {
        for (HANDLE handle : handles_) {
            CloseHandle(handle);
        }
    }

    // ASSERT macros need a function returning void, so a failed creation is recorded with EXPECT
    // and the test carries on with the null handle.
    HANDLE Make(bool manualReset, bool initiallySet = false) {
        HANDLE handle = CreateEventW(nullptr, manualReset ? TRUE : FALSE, initiallySet ? TRUE : FALSE, nullptr);
        EXPECT_NE(handle, nullptr);
        handles_.push_back(handle);
        return handle;
    }

private:
    std::vector<HANDLE> handles_;
};

// One row per reset mode; secondWait holds the result that differs between them.
struct ResetMode {
    const char* name;
    bool manualReset;
    DWORD secondWait;  // a second wait on an event set once
};

void PrintTo(const ResetMode& row, std::ostream* out) {
    *out << row.name;
}

// GoogleTest builds a new fixture for each test and row, so no event state carries over from one
// to the next.
class EventResetTest : public testing::TestWithParam<ResetMode> {
protected:
    Events events_;
};

// A timeout of 0 polls: the wait reports the current state at once instead of blocking.
TEST_P(EventResetTest, InitialStateIsHonoured) {
    EXPECT_EQ(WaitForSingleObject(events_.Make(GetParam().manualReset, true), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(events_.Make(GetParam().manualReset, false), 0), WAIT_TIMEOUT);
}

// With manual reset the first wait leaves the event set, so the second also gives WAIT_OBJECT_0.
// With auto reset the first wait consumes the signal and the second gives WAIT_TIMEOUT.
TEST_P(EventResetTest, SetSatisfiesOneWaitOrEveryWaitByResetMode) {
    HANDLE event = events_.Make(GetParam().manualReset);
    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), GetParam().secondWait);
}

TEST_P(EventResetTest, ResetClearsASetEvent) {
    HANDLE event = events_.Make(GetParam().manualReset);
    ASSERT_TRUE(SetEvent(event));
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST_P(EventResetTest, SetOnAnotherThreadWakesABlockedWait) {
    HANDLE event = events_.Make(GetParam().manualReset);
    // The set may come before or after the wait begins. The event stays set until a wait takes it,
    // so the result is the same either way.
    std::thread setter([event] { SetEvent(event); });
    EXPECT_EQ(WaitForSingleObject(event, kLongWaitMs), WAIT_OBJECT_0);
    // A joinable std::thread must be joined before its destructor runs, and the join also keeps
    // the handle open until SetEvent is done.
    setter.join();
}

INSTANTIATE_TEST_SUITE_P(Modes, EventResetTest,
                         testing::Values(ResetMode{"ManualReset", true, WAIT_OBJECT_0},
                                         ResetMode{"AutoReset", false, WAIT_TIMEOUT}),
                         RowName<ResetMode>);

// Index 2 is set before index 1 to show that array position decides, not the order of setting. The
// first wait takes index 1 and leaves 2 set, the second takes 2, and the third finds nothing and
// times out.
TEST(EventWaitTest, WaitAnyReturnsTheLowestSetIndexAndConsumesOnlyThatEvent) {
    Events events;
    const HANDLE handles[] = {events.Make(false), events.Make(false), events.Make(false)};
    ASSERT_TRUE(SetEvent(handles[2]));
    ASSERT_TRUE(SetEvent(handles[1]));

    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_TIMEOUT);
}

TEST(EventWaitTest, WaitAllNeedsEveryEventAndTakesNoneUntilThen) {
    Events events;
    // One auto-reset and one manual-reset event, so that the checks after the successful wait can
    // tell a consumed event from one that stays set.
    const HANDLE handles[] = {events.Make(false), events.Make(true)};
    ASSERT_TRUE(SetEvent(handles[0]));

    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 0), WAIT_TIMEOUT);

    ASSERT_TRUE(SetEvent(handles[1]));
    // Succeeds only if the failed wait left the auto-reset event set.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(handles[0], 0), WAIT_TIMEOUT);   // consumed by the wait-all
    EXPECT_EQ(WaitForSingleObject(handles[1], 0), WAIT_OBJECT_0);  // manual: still set
}

TEST(EventWaitTest, WaitAllWakesWhenTheLastEventIsSetOnAnotherThread) {
    Events events;
    // The first event is already set, so the wait depends on the second alone, which the setter
    // thread supplies.
    const HANDLE handles[] = {events.Make(true, true), events.Make(false)};
    std::thread setter([&handles] { SetEvent(handles[1]); });
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, kLongWaitMs), WAIT_OBJECT_0);
    setter.join();
}

TEST(EventWaitTest, TimeoutIsHonoured) {
    Events events;
    const HANDLE handles[] = {events.Make(true), events.Make(false)};
    // A stopwatch runs from its construction, so each one is declared directly before the wait it
    // measures.
    const Stopwatch single;
    EXPECT_EQ(WaitForSingleObject(handles[0], 300), WAIT_TIMEOUT);
    const long long singleMs = single.ElapsedMs();
    const Stopwatch multiple;
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 300), WAIT_TIMEOUT);
    const long long multipleMs = multiple.ElapsedMs();

    // Lower bound with room for a coarse system tick; upper bound only
    // against a wait that never ends.
    EXPECT_GE(singleMs, 250);
    EXPECT_LT(singleMs, 20000);
    EXPECT_GE(multipleMs, 250);
    EXPECT_LT(multipleMs, 20000);
}

TEST(EventHandleTest, AClosedHandleFailsEveryCall) {
    // Made outside the Events holder because the test closes it by hand; the holder would close it
    // a second time.
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    Events events;
    const HANDLE handles[] = {events.Make(true, true), event};
    ASSERT_TRUE(CloseHandle(event));

    // Clearing the error first shows that the code read afterwards came from the failing call and
    // not from an earlier one.
    SetLastError(0);
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_FAILED);  // even with a set event beside it
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(EventHandleTest, NullHandleAndBadCountsFail) {
    Events events;
    const HANDLE handles[] = {events.Make(true, true)};
    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_FALSE(ResetEvent(nullptr));
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);

    // A count of 0 is refused even though the array itself holds a valid, set event.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(0, handles, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // One handle more than the limit. They are all the same open event, so the wait-any form is
    // used: a wait-all would refuse the duplicates with the same error code and hide which rule
    // was hit.
    std::vector<HANDLE> tooMany(MAXIMUM_WAIT_OBJECTS + 1, handles[0]);
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(tooMany.size()), tooMany.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The other thread sets its error, the main thread then sets another one, and
// the other thread must still read its own. Only a successful wait, which
// leaves the error alone, runs on the other thread between the two.
TEST(LastErrorTest, IsKeptPerThread) {
    TestEvent otherHasSet;
    TestEvent mainHasSet;
    DWORD seenOnOther = 0;
    // Two events force the order: 42 is stored here, 1234 is stored on the main thread, and only
    // then is the error read back here. With one error shared by both threads, seenOnOther would
    // be 1234.
    std::thread other([&] {
        SetLastError(42);
        otherHasSet.Set();
        mainHasSet.WaitFor(kLongWaitMs);
        seenOnOther = GetLastError();
    });
    otherHasSet.WaitFor(kLongWaitMs);
    SetLastError(1234);
    mainHasSet.Set();
    // seenOnOther is a plain DWORD, and the join is what makes it safe to read on this thread.
    other.join();
    EXPECT_EQ(seenOnOther, 42u);
}

TEST(SecureZeroMemoryTest, ClearsEveryByteAndReturnsTheBuffer) {
    unsigned char secret[32];
    // Filled with a non-zero value first, so that the zeros checked below must come from the call.
    for (unsigned char& byte : secret) {
        byte = 0xA5;
    }
    EXPECT_EQ(SecureZeroMemory(secret, sizeof(secret)), static_cast<void*>(secret));
    for (unsigned char byte : secret) {
        EXPECT_EQ(byte, 0);
    }
}
#if !defined(_WIN32)
// The stand-in's own limits and test controls.

TEST(EventStandInTest, NamedEventsAreRefused) {
    SetLastError(0);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"Global\\dialbridge"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The handle is a valid, non-null address that no CreateEventW call returned, so a null check
// alone would not refuse it. The int keeping its 0 shows that nothing was written through the
// pointer.
TEST(EventStandInTest, AMadeUpHandleIsRefusedWithoutBeingTouched) {
    int notAnEvent = 0;
    HANDLE madeUp = &notAnEvent;
    EXPECT_FALSE(SetEvent(madeUp));
    EXPECT_EQ(WaitForSingleObject(madeUp, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(madeUp));
    EXPECT_EQ(notAnEvent, 0);
}

TEST(EventStandInTest, FailCreateEventFailsTheNextCreationsAndCountsOpenHandles) {
    // Compared as a difference, since events made elsewhere in the process may still be open.
    const int openBefore = Kernel32StandInOpenEventCount();
    // Arms two failures, and the next two creations use up both, so the third succeeds and no
    // failure is left over for a later test.
    Kernel32StandInFailCreateEvent(2);
    SetLastError(0);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, nullptr), nullptr);

    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(Kernel32StandInOpenEventCount(), openBefore + 1);
    CloseHandle(event);
    EXPECT_EQ(Kernel32StandInOpenEventCount(), openBefore);
}

TEST(EventStandInTest, WaitAllRefusesAHandleTwiceAsWindowsDoes) {
    Events events;
    HANDLE event = events.Make(true, true);
    // The event is set, so the wait-all can't fail for lack of a signal: the repeated handle is
    // the reason. The same array is accepted by a wait-any, which returns index 0.
    const HANDLE handles[] = {event, event};
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_OBJECT_0);
}

#endif

}  // namespace
