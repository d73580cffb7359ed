// The guard both layers put around every call that can throw into a
// function of the waist: C++ only, freestanding (no standard library).
//
//   GUARDED Result F(...) WAIST_NOEXCEPT {
//       try { ... } GUARD_PASSES_FORCED_END catch (...) { return ...; }
//   }
//
// Whatever is thrown ends in the catch, except, on Linux, the forced end of
// the module's worker thread (a listener that never returns, ended after the
// grace period), which must unwind on. The forced unwind carries no
// exception object, which the undefined-behaviour sanitizer's null-reference
// check would take for a fault: GUARDED turns that check off. On Windows a
// forced end runs no code of the thread, so there is nothing to pass.
#pragma once

#if !defined(__cplusplus)
#error "WaistGuard.h is for C++ sources"
#endif

#include "DialbridgeWaist.h"

#if defined(_WIN32)
#define GUARD_PASSES_FORCED_END
#define GUARDED
#else
#include <cxxabi.h>
#define GUARD_PASSES_FORCED_END     \
    catch (abi::__forced_unwind&) { \
        throw;                      \
    }
#define GUARDED __attribute__((no_sanitize("null")))
#endif
