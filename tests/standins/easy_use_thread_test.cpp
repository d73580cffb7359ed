// CEasyUseThread: starting, the stop request and its event, and the forced
// end after the grace period.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "EasyUseThread.h"
#include "standin_test_support.h"

namespace {

class Worker;
using WorkerThread = CEasyUseThread<Worker, void>;

class Worker {
public:
    enum class Mode {
        ReturnOnStopEvent,  // waits for the stop event, then returns
        IgnoreStop,         // blocks where only a forced end reaches it
        StopItself,         // calls StopThread from the body
    };

    explicit Worker(Mode mode) : mode_(mode) {}

    void Body() {
        stopRequestedAtStart = thread->IsStopRequested();
        started.Set();
        switch (mode_) {
            case Mode::ReturnOnStopEvent:
                WaitForSingleObject(thread->GetStopEvent(), kLongWaitMs);
                break;
            case Mode::IgnoreStop:
                WaitForSingleObject(neverSet.Handle(), INFINITE);
                break;
            case Mode::StopItself:
                thread->StopThread();
                stopRequestedAfterOwnStop = thread->IsStopRequested();
                break;
        }
        returned = true;
    }

    WorkerThread* thread = nullptr;
    TestEvent started;
    TestEvent neverSet;
    std::atomic<bool> stopRequestedAtStart{true};
    std::atomic<bool> stopRequestedAfterOwnStop{false};
    std::atomic<bool> returned{false};

private:
    Mode mode_;
};

TEST(EasyUseThreadTest, StartThreadWithoutOwnerOrBodyReturnsMinusOneAndStartsNothing) {
    Worker worker(Worker::Mode::ReturnOnStopEvent);
    WorkerThread noOwner(nullptr, &Worker::Body);
    WorkerThread noBody(&worker, nullptr);
    EXPECT_EQ(noOwner.StartThread(), -1);
    EXPECT_EQ(noBody.StartThread(), -1);
    EXPECT_FALSE(noOwner.IsRunning());
    EXPECT_FALSE(noBody.IsRunning());
}

TEST(EasyUseThreadTest, StopOnAnIdleObjectOnlySetsTheRequestAndTheNextStartClearsIt) {
    Worker worker(Worker::Mode::ReturnOnStopEvent);
    WorkerThread thread(&worker, &Worker::Body);
    worker.thread = &thread;

    const Stopwatch stopwatch;
    thread.StopThread();
    EXPECT_LT(stopwatch.ElapsedMs(), 2000);  // no grace period to wait out
    EXPECT_TRUE(thread.IsStopRequested());

    ASSERT_EQ(thread.StartThread(), 0);
    ASSERT_TRUE(worker.started.WaitFor(kLongWaitMs));
    EXPECT_FALSE(worker.stopRequestedAtStart);
    EXPECT_FALSE(thread.IsStopRequested());
    thread.StopThread();
    EXPECT_TRUE(worker.returned);
}

TEST(EasyUseThreadTest, ABodyWaitingOnTheStopEventReturnsPromptlyWhenStopped) {
    Worker worker(Worker::Mode::ReturnOnStopEvent);
    WorkerThread thread(&worker, &Worker::Body);
    worker.thread = &thread;
    ASSERT_EQ(thread.StartThread(), 0);
    EXPECT_EQ(thread.StartThread(), JThread::kErrAlreadyRunning);

    const Stopwatch stopwatch;
    thread.StopThread();
    EXPECT_TRUE(worker.returned);  // it ended by itself, not by force
    EXPECT_LT(stopwatch.ElapsedMs(), static_cast<long long>(WorkerThread::kStopGraceMs) / 2);
    EXPECT_FALSE(thread.IsRunning());
}

// StopThread measures its grace on a monotonic clock (JThread::WaitForEnd), so
// a change of the wall clock neither shortens nor stretches it.
TEST(EasyUseThreadTest, ABodyIgnoringTheStopRequestIsEndedByForceAfterTheGrace) {
    SKIP_FORCED_END_UNDER_TSAN();
    Worker worker(Worker::Mode::IgnoreStop);
    WorkerThread thread(&worker, &Worker::Body);
    worker.thread = &thread;
    ASSERT_EQ(thread.StartThread(), 0);

    const Stopwatch stopwatch;
    thread.StopThread();
    const long long elapsedMs = stopwatch.ElapsedMs();
    EXPECT_FALSE(worker.returned);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_GE(elapsedMs, 4000);
    EXPECT_LT(elapsedMs, 6000);  // a grace of 4 to 5 s, with slack for a loaded machine
}

TEST(EasyUseThreadTest, DeletingTheObjectWhileTheBodyRunsStopsIt) {
    Worker worker(Worker::Mode::ReturnOnStopEvent);
    auto thread = std::make_unique<WorkerThread>(&worker, &Worker::Body);
    worker.thread = thread.get();
    ASSERT_EQ(thread->StartThread(), 0);

    thread.reset();
    EXPECT_TRUE(worker.returned);
}

TEST(EasyUseThreadTest, StopFromTheBodyOnlySetsTheRequest) {
    Worker worker(Worker::Mode::StopItself);
    WorkerThread thread(&worker, &Worker::Body);
    worker.thread = &thread;
    ASSERT_EQ(thread.StartThread(), 0);
    ASSERT_TRUE(thread.WaitForEnd(kLongWaitMs));

    EXPECT_TRUE(worker.stopRequestedAfterOwnStop);
    EXPECT_TRUE(worker.returned);
}

}  // namespace
