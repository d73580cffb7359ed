// Looking up host services, giving them back, and the guard around every
// call into host code.
#pragma once

#include <BaseInterface.h>
#include <PluginHost.h>

#include "DialbridgeWaist.h"

// A host call is made inside `try { ... } HOST_CALL_PASSES_FORCED_END
// catch (...) { ... }`: whatever the host throws ends there, except, on
// Linux, the forced end of the module's worker thread (a listener that never
// returns, ended after the grace period), which must unwind on. Functions
// with such a guard carry HOST_CALL_GUARDED and WAIST_NOEXCEPT. On Windows a
// forced end runs no code of the thread, so there is nothing to pass.
#if defined(_WIN32)
#define HOST_CALL_PASSES_FORCED_END
#define HOST_CALL_GUARDED
#else
#include <cxxabi.h>
#define HOST_CALL_PASSES_FORCED_END \
    catch (abi::__forced_unwind&) { \
        throw;                      \
    }
// The forced unwind carries no exception object, which the undefined-behaviour
// sanitizer's null-reference check would take for a fault.
#define HOST_CALL_GUARDED __attribute__((no_sanitize("null")))
#endif

// The host given to SetHost.
inline IPluginHost* ProcessHost() noexcept {
    return static_cast<IPluginHost*>(CoreHost());
}

// The service `id`/`number` of `host`, turned into T by a run-time cast; null
// when there is no host, no such service, the service is not a T, or the
// lookup throws. A service that is not a T is released at once, so that no
// host object obtained is kept.
template <class T>
HOST_CALL_GUARDED T* LookupHostService(const char* id, uint32_t number, IPluginHost* host) WAIST_NOEXCEPT {
    if (id == nullptr || host == nullptr) {
        return nullptr;
    }
    IBaseInterface* out = nullptr;
    try {
        host->QueryService(id, number, &out);
        if (out == nullptr) {
            return nullptr;
        }
        T* service = dynamic_cast<T*>(out);
        if (service == nullptr) {
            out->Release();
        }
        return service;
    }
    HOST_CALL_PASSES_FORCED_END
    catch (...) {
        return nullptr;
    }
}

// Calls Release() on a host object when the scope ends, on every path; a
// Release that throws is ignored.
template <class T>
class ReleaseOnExit {
public:
    explicit ReleaseOnExit(T* object) noexcept : object_(object) {}
    HOST_CALL_GUARDED ~ReleaseOnExit() WAIST_NOEXCEPT {
        if (object_ == nullptr) {
            return;
        }
        try {
            object_->Release();
        }
        HOST_CALL_PASSES_FORCED_END
        catch (...) {
        }
    }
    ReleaseOnExit(const ReleaseOnExit&) = delete;
    ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

private:
    T* object_;
};
