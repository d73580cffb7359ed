// Objects of the boundary layer live in the core's allocator: made by a
// class's own Make(), which answers null when memory is exhausted, and freed
// by its operator delete. No global operator new or delete is involved, and
// no exception.
#pragma once

#include <cstddef>

#include "DialbridgeWaist.h"

// Selects the class's placement form of operator new.
struct CoreAllocTag {};

// Declares the class's allocation functions; Make() then reads
//   void* memory = CoreAlloc(sizeof(C));
//   return memory != nullptr ? new (CoreAllocTag{}, memory) C(...) : nullptr;
#define DIALBRIDGE_CORE_ALLOCATED                                            \
public:                                                                      \
    static void* operator new(size_t, CoreAllocTag, void* memory) noexcept { \
        return memory;                                                       \
    }                                                                        \
    static void operator delete(void*, CoreAllocTag, void*) noexcept {}      \
    static void operator delete(void* memory) noexcept {                     \
        CoreFree(memory);                                                    \
    }
