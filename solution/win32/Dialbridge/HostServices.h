// Looking up host services, and giving them back.
#pragma once

#include <BaseInterface.h>
#include <PluginHost.h>

// The service `id`/`number` of `host`, turned into T by a run-time cast; null
// when there is no host, no such service, the service is not a T, or the
// lookup throws. A service that is not a T is released at once, so that no
// host object obtained is kept.
template <class T>
T* LookupHostService(const char* id, uint32_t number, IPluginHost* host) noexcept {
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
    } catch (...) {
        return nullptr;
    }
}

// Calls Release() on a host object when the scope ends, on every path.
template <class T>
class ReleaseOnExit {
public:
    explicit ReleaseOnExit(T* object) noexcept : object_(object) {}
    ~ReleaseOnExit() {
        if (object_ != nullptr) {
            object_->Release();
        }
    }
    ReleaseOnExit(const ReleaseOnExit&) = delete;
    ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

private:
    T* object_;
};
