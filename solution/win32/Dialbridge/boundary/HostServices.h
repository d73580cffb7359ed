// Looking up host services and giving them back, each host call in its guard
// (WaistGuard.h).
#pragma once

#include <BaseInterface.h>
#include <PluginHost.h>

#include "ModuleGlobals.h"
#include "WaistGuard.h"

// The host given to SetHost.
inline IPluginHost* ProcessHost() noexcept {
    return g_hostLink.Host();
}

// The service `id`/`number` of `host`, turned into T by a run-time cast; null
// when there is no host, no such service, the service is not a T, or the
// lookup throws. A service that is not a T is released at once, so that no
// host object obtained is kept.
template <class T>
GUARDED T* LookupHostService(const char* id, uint32_t number, IPluginHost* host) WAIST_NOEXCEPT {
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
    GUARD_PASSES_FORCED_END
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
    GUARDED ~ReleaseOnExit() WAIST_NOEXCEPT {
        if (object_ == nullptr) {
            return;
        }
        try {
            object_->Release();
        }
        GUARD_PASSES_FORCED_END
        catch (...) {
        }
    }
    ReleaseOnExit(const ReleaseOnExit&) = delete;
    ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

private:
    T* object_;
};
