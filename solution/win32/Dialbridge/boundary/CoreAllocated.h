// Objects of the boundary layer live in the core's allocator: made by a
// class's own Make(), which answers null when memory is exhausted, and freed
// by its operator delete; or, for the record sets' faces, constructed in the
// room the core's set keeps for them. No global operator new or delete is
// involved, and no exception.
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

// Declares the placement form that constructs a record set's face in the
// room of the core's set (CoreStatusSetFace, CoreDeviceListFace). There is no
// operator delete: the face's Release runs its destructor, then frees the set
// and with it the room.
#define DIALBRIDGE_IN_CORE_SET                               \
public:                                                      \
    static void* operator new(size_t, void* room) noexcept { \
        return room;                                         \
    }                                                        \
    static void operator delete(void*, void*) noexcept {}
