// Allocation-failure injection for tests.
//
// A program that links this library has every form of the global operator
// new and new[] (plain, nothrow, aligned, aligned nothrow) and the matching
// deletes replaced. Each thread has its own countdown, off by default. While
// it is armed on a thread, that thread's allocations are numbered from 1 and
// the chosen ones fail before malloc is called: the throwing forms throw
// std::bad_alloc, the nothrow forms return null. Other threads are never
// failed. Because the replacement throws by itself, this works in plain and
// AddressSanitizer builds alike.
//
//   Mode::FailNth      fails the N-th allocation only;
//   Mode::FailFromNth  fails the N-th and every later one.
//
// A PauseCountdown guard takes what the thread allocates while it lives out
// of the numbering, so that code which is not to fail (a host, a listener)
// can be reached through proxies that pause around each call.
//
// SweepAllocations runs `operation` armed with N = 1, 2, 3, ... until a run
// completes without an injected failure. An exception escaping the operation
// is caught and recorded. After each run, disarmed, it calls `checkAfterEach`.
// It returns the number of failure points covered (the last N minus 1).
//
// Traps:
// - GoogleTest allocates when it builds a failure message: build inputs
//   before arming, assert in the check (which runs disarmed), not inside the
//   operation.
// - Strings of up to 15 chars do not allocate (wide: 3 on Linux, 7 on
//   Windows): use longer data.
// - iostreams swallow bad_alloc.
// - On Windows only code linked into the same executable is seen; each DLL
//   has its own operator new.
// - Sweeps are not run under ThreadSanitizer: begin such a test with
//   ALLOC_FAILURE_SKIP_UNDER_TSAN().
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace allocfail {

enum class Mode { FailNth, FailFromNth };

// Arms the calling thread's countdown; its allocations are numbered anew.
void Arm(Mode mode, int64_t n);
// Disarms it; true when a failure was injected since Arm.
bool Disarm();
// True from Arm to Disarm on the calling thread (also after the failure).
bool Armed();

// Pauses the calling thread's countdown while it lives; pauses nest. What the
// thread allocates meanwhile is neither numbered nor failed nor counted in
// ArmedAllocationCounts, and the numbering goes on where it stopped: the N-th
// allocation is the N-th made outside the pauses, however they cut up a run.
class PauseCountdown {
public:
    PauseCountdown() noexcept;
    ~PauseCountdown();
    PauseCountdown(const PauseCountdown&) = delete;
    PauseCountdown& operator=(const PauseCountdown&) = delete;
};

// Looks into every block the calling thread frees while it lives (through
// the replaced deletes, before the memory goes back to the allocator) for
// `needle` (8-bit text, ASCII), as it is or as wide characters; the needle
// must outlive the scan. It shows whether code
// wiped a secret before freeing the memory that held it. Blocks freed by code
// that has its own operator delete (a DLL on Windows) are not seen. Scans do
// not nest.
class FreedBlockScan {
public:
    explicit FreedBlockScan(const std::string& needle) noexcept;
    ~FreedBlockScan();
    FreedBlockScan(const FreedBlockScan&) = delete;
    FreedBlockScan& operator=(const FreedBlockScan&) = delete;

    uint64_t BlocksScanned() const noexcept;
    uint64_t BlocksHoldingTheNeedle() const noexcept;
};

// The calling thread's successful allocations and its deallocations (of
// non-null pointers) since it started, armed or not.
struct AllocationCounts {
    uint64_t allocations = 0;
    uint64_t deallocations = 0;
};
AllocationCounts ThreadAllocationCounts();
// The same, counted only while armed and not paused, since the last Arm.
AllocationCounts ArmedAllocationCounts();

struct SweepStep {
    int64_t failAt = 0;          // N of this run
    bool injected = false;       // a failure was injected in this run
    std::exception_ptr escaped;  // what escaped the operation, if anything
};

struct SweepResult {
    int64_t failurePoints = 0;  // runs with an injected failure
    int64_t escapedRuns = 0;    // runs from which an exception escaped
};

SweepResult SweepAllocations(Mode mode, const std::function<void()>& operation,
                             const std::function<void(const SweepStep&)>& checkAfterEach);
SweepResult SweepAllocations(Mode mode, const std::function<void()>& operation,
                             const std::function<void()>& checkAfterEach);

// Records the sweep's failure points as a test property and on stdout.
void RecordSweep(const std::string& name, const SweepResult& result);

}  // namespace allocfail

#if defined(DIALBRIDGE_TSAN)
#define ALLOC_FAILURE_SKIP_UNDER_TSAN() GTEST_SKIP() << "allocation-failure sweeps do not run under ThreadSanitizer"
#else
#define ALLOC_FAILURE_SKIP_UNDER_TSAN() static_cast<void>(0)
#endif
