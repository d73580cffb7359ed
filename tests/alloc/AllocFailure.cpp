#include "AllocFailure.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include <cstring>

#include <malloc.h>

#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#endif
#endif

namespace {

// Trivial, so that it needs no construction on any thread: the operators run
// before and after everything else, also on threads being made or ended.
struct ThreadState {
    bool armed;
    bool injected;
    bool fromNth;
    int pauses;
    int64_t failAt;
    int64_t seen;
    uint64_t allocations;
    uint64_t deallocations;
    uint64_t armedAllocations;
    uint64_t armedDeallocations;
    // The freed-block scan: the needle looked for, and what was found.
    const char* needle;
    std::size_t needleLength;
    uint64_t blocksScanned;
    uint64_t blocksMatched;
};

thread_local ThreadState t_state{};

// Armed and not paused: the allocation is numbered and counted.
bool Counting(const ThreadState& state) noexcept {
    return state.armed && state.pauses == 0;
}

// Numbers the allocation and tells whether it is to fail.
bool ShouldFail() noexcept {
    ThreadState& state = t_state;
    if (!Counting(state)) {
        return false;
    }
    ++state.seen;
    const bool fail = state.fromNth ? state.seen >= state.failAt : state.seen == state.failAt;
    if (fail) {
        state.injected = true;
    }
    return fail;
}

void* RawAllocate(std::size_t size, std::size_t alignment) noexcept {
    if (size == 0) {
        size = 1;
    }
    if (alignment == 0) {
        return std::malloc(size);
    }
#if defined(_WIN32)
    return _aligned_malloc(size, alignment);
#else
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
#endif
}

void* Allocate(std::size_t size, std::size_t alignment) {
    if (ShouldFail()) {
        throw std::bad_alloc();
    }
    for (;;) {
        if (void* memory = RawAllocate(size, alignment)) {
            ThreadState& state = t_state;
            ++state.allocations;
            if (Counting(state)) {
                ++state.armedAllocations;
            }
            return memory;
        }
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

void* AllocateNoThrow(std::size_t size, std::size_t alignment) noexcept {
    try {
        return Allocate(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

// The size of a block from RawAllocate without alignment, as the allocator
// knows it (the requested size under the sanitizers and Valgrind).
std::size_t BlockSize(void* memory) noexcept {
#if defined(_WIN32)
    return _msize(memory);
#else
    return malloc_usable_size(memory);
#endif
}

// Whether the wide characters at `wide` spell the 8-bit `needle`.
bool SpellsWide(const unsigned char* wide, const char* needle, std::size_t length) noexcept {
    for (std::size_t i = 0; i < length; ++i) {
        wchar_t unit;
        std::memcpy(&unit, wide + i * sizeof(wchar_t), sizeof(wchar_t));
        if (unit != static_cast<wchar_t>(static_cast<unsigned char>(needle[i]))) {
            return false;
        }
    }
    return true;
}

// Whether the `size` bytes at `memory` hold the scan's needle, as 8-bit text
// or as wide text (a wide copy of a profile text, such as a cut prefix).
bool HoldsNeedle(const ThreadState& state, const void* memory, std::size_t size) noexcept {
    const auto* bytes = static_cast<const unsigned char*>(memory);
    const std::size_t length = state.needleLength;
    const auto first = static_cast<unsigned char>(state.needle[0]);
    for (std::size_t at = 0; length != 0 && at + length <= size; ++at) {
        if (bytes[at] != first) {
            continue;
        }
        if (std::memcmp(bytes + at, state.needle, length) == 0) {
            return true;
        }
        if (at + length * sizeof(wchar_t) <= size && SpellsWide(bytes + at, state.needle, length)) {
            return true;
        }
    }
    return false;
}

// `size`: the size the caller gave to a sized delete, 0 when unknown.
void Free(void* memory, bool aligned, std::size_t size = 0) noexcept {
    if (memory == nullptr) {
        return;
    }
    ThreadState& state = t_state;
    ++state.deallocations;
    if (Counting(state)) {
        ++state.armedDeallocations;
    }
    if (state.needle != nullptr && !aligned) {
        ++state.blocksScanned;
        const std::size_t scanned = size != 0 ? size : BlockSize(memory);
#if defined(VALGRIND_MAKE_MEM_DEFINED)
        // Bytes the block's owner never wrote are read too; to memcheck they
        // are undefined, and the block is freed next anyway.
        VALGRIND_MAKE_MEM_DEFINED(memory, scanned);
#endif
        if (HoldsNeedle(state, memory, scanned)) {
            ++state.blocksMatched;
        }
    }
#if defined(_WIN32)
    if (aligned) {
        _aligned_free(memory);
        return;
    }
#else
    static_cast<void>(aligned);
#endif
    std::free(memory);
}

std::size_t Alignment(std::align_val_t alignment) noexcept {
    return static_cast<std::size_t>(alignment);
}

}  // namespace

// The replaced operators: plain, nothrow, aligned and aligned nothrow, each
// for new and new[], and every delete that can free what they gave.
void* operator new(std::size_t size) {
    return Allocate(size, 0);
}
void* operator new[](std::size_t size) {
    return Allocate(size, 0);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return Allocate(size, Alignment(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return Allocate(size, Alignment(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(size, Alignment(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(size, Alignment(alignment));
}

void operator delete(void* memory) noexcept {
    Free(memory, false);
}
void operator delete[](void* memory) noexcept {
    Free(memory, false);
}
void operator delete(void* memory, std::size_t size) noexcept {
    Free(memory, false, size);
}
void operator delete[](void* memory, std::size_t size) noexcept {
    Free(memory, false, size);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    Free(memory, false);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    Free(memory, false);
}
void operator delete(void* memory, std::align_val_t) noexcept {
    Free(memory, true);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    Free(memory, true);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    Free(memory, true);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    Free(memory, true);
}
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    Free(memory, true);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    Free(memory, true);
}

namespace allocfail {

namespace {
// A sweep that has not ended after this many runs is taken to be one whose
// operation allocates without end.
constexpr int64_t kMaxRuns = 1000000;
}  // namespace

void Arm(Mode mode, int64_t n) {
    ThreadState& state = t_state;
    state.fromNth = mode == Mode::FailFromNth;
    state.failAt = n;
    state.seen = 0;
    state.injected = false;
    state.armedAllocations = 0;
    state.armedDeallocations = 0;
    state.armed = true;
}

bool Disarm() {
    ThreadState& state = t_state;
    state.armed = false;
    return state.injected;
}

bool Armed() {
    return t_state.armed;
}

PauseCountdown::PauseCountdown() noexcept {
    ++t_state.pauses;
}

PauseCountdown::~PauseCountdown() {
    --t_state.pauses;
}

FreedBlockScan::FreedBlockScan(const std::string& needle) noexcept {
    ThreadState& state = t_state;
    state.blocksScanned = 0;
    state.blocksMatched = 0;
    state.needleLength = needle.size();
    state.needle = needle.data();
}

FreedBlockScan::~FreedBlockScan() {
    t_state.needle = nullptr;
}

uint64_t FreedBlockScan::BlocksScanned() const noexcept {
    return t_state.blocksScanned;
}

uint64_t FreedBlockScan::BlocksHoldingTheNeedle() const noexcept {
    return t_state.blocksMatched;
}

AllocationCounts ThreadAllocationCounts() {
    return AllocationCounts{t_state.allocations, t_state.deallocations};
}

AllocationCounts ArmedAllocationCounts() {
    return AllocationCounts{t_state.armedAllocations, t_state.armedDeallocations};
}

SweepResult SweepAllocations(Mode mode, const std::function<void()>& operation,
                             const std::function<void(const SweepStep&)>& checkAfterEach) {
    SweepResult result;
    for (int64_t n = 1; n <= kMaxRuns; ++n) {
        SweepStep step;
        step.failAt = n;
        Arm(mode, n);
        try {
            operation();
        } catch (...) {
            step.escaped = std::current_exception();
        }
        step.injected = Disarm();
        if (step.escaped) {
            ++result.escapedRuns;
        }
        checkAfterEach(step);
        if (!step.injected) {
            result.failurePoints = n - 1;
            return result;
        }
    }
    ADD_FAILURE() << "the operation still allocated after " << kMaxRuns << " failure points";
    result.failurePoints = kMaxRuns;
    return result;
}

SweepResult SweepAllocations(Mode mode, const std::function<void()>& operation,
                             const std::function<void()>& checkAfterEach) {
    return SweepAllocations(mode, operation, [&checkAfterEach](const SweepStep&) { checkAfterEach(); });
}

void RecordSweep(const std::string& name, const SweepResult& result) {
    ::testing::Test::RecordProperty(name + ".failurePoints", std::to_string(result.failurePoints));
    std::printf("[ sweep    ] %s: %lld failure points\n", name.c_str(), static_cast<long long>(result.failurePoints));
    std::fflush(stdout);
}

}  // namespace allocfail
