// JThread: start signal, running state, restart, WaitForEnd and forced ends.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>

#include "jthread.h"
#include "standin_test_support.h"

namespace {

// Runs a body that the test owns, so that the body and everything it uses
// outlive the thread object, its destructor included.
class ScriptedThread : public JThread {
public:
    using Body = std::function<void(ScriptedThread&)>;
    // Keeps a reference, not a copy. Pass a named Body that outlives the thread: a lambda given
    // directly would convert to a temporary std::function and leave body_ dangling.
    explicit ScriptedThread(const Body& body) : body_(body) {}

    // Makes ThreadStarted callable from a body. A body has to call it, because Start does not
    // return before the signal.
    void Signal() { ThreadStarted(); }

protected:
    void* Thread() override {
        body_(*this);
        return nullptr;
    }

private:
    const Body& body_;
};

// Records that the body's frame was unwound.
class Sentinel {
public:
    explicit Sentinel(std::atomic<bool>& unwound) : unwound_(unwound) {}
    // Also runs on an ordinary return, so the flag alone does not prove a forced end; the tests
    // read it together with a flag set after the wait.
    ~Sentinel() { unwound_ = true; }
    Sentinel(const Sentinel&) = delete;
    Sentinel& operator=(const Sentinel&) = delete;

private:
    std::atomic<bool>& unwound_;
};

// The body stops before its signal and the observer looks at startReturned in that gap. If Start
// came back without waiting for the signal, the observer could find the flag already true.
TEST(JThreadTest, StartReturnsOnlyAfterTheStartSignal) {
    TestEvent bodyHeld;
    TestEvent releaseBody;
    TestEvent endBody;
    std::atomic<bool> startReturned{false};
    std::atomic<bool> returnedBeforeSignal{false};
    const ScriptedThread::Body body = [&](ScriptedThread& self) {
        bodyHeld.Set();
        releaseBody.WaitFor(kLongWaitMs);
        self.Signal();
        endBody.WaitFor(kLongWaitMs);
    };
    ScriptedThread thread(body);
    // Holds the body before its signal and looks whether Start came back.
    std::thread observer([&] {
        // The order matters: the flag is read while the body is still held, and the body is
        // released only afterwards.
        bodyHeld.WaitFor(kLongWaitMs);
        returnedBeforeSignal = startReturned.load();
        releaseBody.Set();
    });

    EXPECT_EQ(thread.Start(), 0);
    startReturned = true;
    observer.join();
    EXPECT_FALSE(returnedBeforeSignal);
    EXPECT_TRUE(thread.IsRunning());

    endBody.Set();
    EXPECT_TRUE(thread.WaitForEnd(kLongWaitMs));
    EXPECT_FALSE(thread.IsRunning());
}

TEST(JThreadTest, SecondStartIsRefusedWhileRunningAndAnEndedThreadStartsAgain) {
    // Auto-reset, so the first body's wait consumes the first Set and the second run blocks again.
    // A manual-reset event would still be set and let the second body end at once.
    TestEvent endBody(false);
    std::atomic<int> runs{0};
    const ScriptedThread::Body body = [&](ScriptedThread& self) {
        // Counted before the signal, so the new value is in place by the time Start returns and
        // the test compares it.
        ++runs;
        self.Signal();
        endBody.WaitFor(kLongWaitMs);
    };
    ScriptedThread thread(body);

    ASSERT_EQ(thread.Start(), 0);
    EXPECT_EQ(thread.Start(), JThread::kErrAlreadyRunning);
    EXPECT_EQ(runs, 1);
    endBody.Set();
    ASSERT_TRUE(thread.WaitForEnd(kLongWaitMs));

    ASSERT_EQ(thread.Start(), 0);
    EXPECT_EQ(runs, 2);
    endBody.Set();
    EXPECT_TRUE(thread.WaitForEnd(kLongWaitMs));
}

TEST(JThreadTest, WaitForEndTimesOutWhileTheBodyRuns) {
    // Declared before the thread, here as in the other tests, so it is destroyed after it. The
    // body uses it by reference and must not outlive it.
    TestEvent endBody;
    const ScriptedThread::Body body = [&](ScriptedThread& self) {
        self.Signal();
        endBody.WaitFor(kLongWaitMs);
    };
    ScriptedThread thread(body);
    ASSERT_EQ(thread.Start(), 0);

    const Stopwatch stopwatch;
    EXPECT_FALSE(thread.WaitForEnd(300));
    // The limit sits below the 300 ms asked for, to leave room for a coarse system tick.
    EXPECT_GE(stopwatch.ElapsedMs(), 250);
    EXPECT_TRUE(thread.IsRunning());

    endBody.Set();
    EXPECT_TRUE(thread.WaitForEnd(kLongWaitMs));
}

TEST(JThreadTest, KillWithNoRunningBodyReportsIt) {
    const ScriptedThread::Body body = [](ScriptedThread& self) { self.Signal(); };
    ScriptedThread thread(body);
    EXPECT_EQ(thread.Kill(), JThread::kErrNotRunning);  // never started

    ASSERT_EQ(thread.Start(), 0);
    ASSERT_TRUE(thread.WaitForEnd(kLongWaitMs));
    EXPECT_EQ(thread.Kill(), JThread::kErrNotRunning);  // ended by itself
}

TEST(JThreadTest, KillFromTheBodysOwnThreadIsRefused) {
    // Starts at 0, the value Kill returns on success, so the check below passes only if the
    // refusal was really stored.
    std::atomic<int> killResult{0};
    std::atomic<bool> current{false};
    std::atomic<bool> ranOn{false};
    const ScriptedThread::Body body = [&](ScriptedThread& self) {
        self.Signal();
        current = self.IsCurrentThread();
        killResult = self.Kill();
        ranOn = true;
    };
    ScriptedThread thread(body);
    ASSERT_EQ(thread.Start(), 0);
    // The results are read after the body has ended, so ranOn tells whether it carried on past the
    // refused Kill.
    ASSERT_TRUE(thread.WaitForEnd(kLongWaitMs));

    EXPECT_EQ(killResult, JThread::kErrNotRunning);
    EXPECT_TRUE(ranOn);
    EXPECT_TRUE(current);
    EXPECT_FALSE(thread.IsCurrentThread());
}

// How a body blocks where a forced end can land.
struct BlockingWait {
    const char* name;
    void (*block)(HANDLE neverSet);
};

// What a body saw of its end.
struct Trail {
    // Atomic because the body's thread writes these while the test's thread reads them.
    std::atomic<bool> unwound{false};
    std::atomic<bool> sawForcedEnd{false};
    std::atomic<bool> ranPastTheWait{false};
};

// Blocks and records how the end came. A forced unwind carries no exception
// object, so the sanitizer's null-reference check would flag the binding of
// the typed catch clause; the marker exempts this function from it.
JTHREAD_FORCED_END_HANDLER void BlockAndRecord(ScriptedThread& self, void (*block)(HANDLE), HANDLE event,
                                               Trail& trail) {
    // Built before the signal: once Start has returned, a Kill may land at any moment, and the
    // sentinel must already be there to record the unwind.
    const Sentinel sentinel(trail.unwound);
    try {
        self.Signal();
        block(event);
        trail.ranPastTheWait = true;
    } catch (const JThreadForcedEnd&) {
        trail.sawForcedEnd = true;
        // A cancel unwind has to be passed on. With glibc, a handler that swallows it makes the
        // process abort.
        throw;
    } catch (...) {
        // The handler above takes the forced end, so any other exception that arrives here counts
        // as the body having run on.
        trail.ranPastTheWait = true;
    }
}

void PrintTo(const BlockingWait& row, std::ostream* out) {
    *out << row.name;
}

class JThreadKillTest : public testing::TestWithParam<BlockingWait> {};

TEST_P(JThreadKillTest, KillEndsABlockedBodyAndNothingOfItRunsAfterwards) {
    SKIP_FORCED_END_UNDER_TSAN();
    TestEvent neverSet;
    Trail trail;
    const auto block = GetParam().block;
    // The locals this lambda captures are declared before the thread and so outlive it, even if a
    // failed check leaves the test early.
    const ScriptedThread::Body body = [&](ScriptedThread& self) {
        BlockAndRecord(self, block, neverSet.Handle(), trail);
    };
    ScriptedThread thread(body);
    ASSERT_EQ(thread.Start(), 0);

    EXPECT_EQ(thread.Kill(), 0);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(trail.ranPastTheWait);
#if defined(_WIN32)
    // TerminateThread runs nothing of the thread.
    EXPECT_FALSE(trail.unwound);
    EXPECT_FALSE(trail.sawForcedEnd);
#else
    // Here the forced end unwinds the stack, so destructors and the typed handler both run before
    // the thread is gone.
    EXPECT_TRUE(trail.unwound);
    EXPECT_TRUE(trail.sawForcedEnd);
#endif
    EXPECT_EQ(thread.Kill(), JThread::kErrNotRunning);
}

INSTANTIATE_TEST_SUITE_P(Waits, JThreadKillTest,
                         testing::Values(BlockingWait{"WaitForSingleObject",
                                                      [](HANDLE event) { WaitForSingleObject(event, INFINITE); }},
                                         BlockingWait{"WaitForMultipleObjects",
                                                      [](HANDLE event) {
                                                          // One never-set event listed twice is enough for a
                                                          // two-handle wait. The wait must be a wait-any,
                                                          // since a wait-all refuses duplicate handles.
                                                          const HANDLE handles[] = {event, event};
                                                          WaitForMultipleObjects(2, handles, FALSE, INFINITE);
                                                      }},
                                         BlockingWait{"Sleep", [](HANDLE) { Sleep(INFINITE); }}),
                         RowName<BlockingWait>);

TEST(JThreadTest, DestructorEndsARunningBody) {
    SKIP_FORCED_END_UNDER_TSAN();
    TestEvent neverSet;
    std::atomic<bool> unwound{false};
    std::atomic<bool> ranPastTheWait{false};
    const ScriptedThread::Body body = [&](ScriptedThread& self) {
        const Sentinel sentinel(unwound);
        self.Signal();
        // Nothing sets this event and the wait has no time limit, so only a forced end gets the
        // body out of it.
        neverSet.WaitFor(INFINITE);
        ranPastTheWait = true;
    };
    // Held by pointer so that reset can run the destructor in mid-test, while the body, the event
    // and both flags are still alive to be checked.
    auto thread = std::make_unique<ScriptedThread>(body);
    ASSERT_EQ(thread->Start(), 0);

    thread.reset();
    EXPECT_FALSE(ranPastTheWait);
#if !defined(_WIN32)
    // Left out on Windows, where TerminateThread ends the thread without running its destructors.
    EXPECT_TRUE(unwound);
#endif
}

}  // namespace
