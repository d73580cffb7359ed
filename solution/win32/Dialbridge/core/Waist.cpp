// The core's side of the waist: each function is the one place where the
// operation's exceptions end and turn into its plain result.
#include <atomic>
#include <new>

#include "CoreService.h"

namespace {

// The process-wide host pointer and module name: written by the host thread
// (SetHost, Initialize, and a test's teardown) while the worker thread or a
// library thread may be reading them for a trace line or a text.
std::atomic<void*> g_host{nullptr};
std::atomic<const char*> g_moduleName{nullptr};

}  // namespace

// A forced end of the worker thread (Linux) unwinds through these functions
// when a listener on that thread calls the service: it must pass. On Windows
// a forced end runs no code of the thread.
#if defined(_WIN32)
#define CORE_RESULT_ON_FAILURE(result) \
    catch (...) {                      \
        return result;                 \
    }
#else
#define CORE_RESULT_ON_FAILURE(result) \
    catch (const JThreadForcedEnd&) {  \
        throw;                         \
    }                                  \
    catch (...) {                      \
        return result;                 \
    }
#endif

void* CoreAlloc(size_t size) noexcept {
    return ::operator new(size, std::nothrow);
}

void CoreFree(void* memory) noexcept {
    ::operator delete(memory);
}

void CoreSetHost(void* host) noexcept {
    g_host.store(host);
}

void* CoreHost() noexcept {
    return g_host.load();
}

void CoreSetModuleName(const char* name) noexcept {
    g_moduleName.store(name);
}

const char* CoreModuleName() noexcept {
    return g_moduleName.load();
}

CoreService* CoreServiceNew(const HostCalls* calls, const CoreFaceLayout* faces) noexcept {
    if (!FaceLayoutServable(*faces)) {
        return nullptr;
    }
    try {
        return new CoreService(*calls, *faces);
    } catch (...) {
        return nullptr;
    }
}

void CoreServiceDelete(CoreService* service) noexcept {
    try {
        delete service;
    } catch (...) {
        // Release never fails.
    }
}

JTHREAD_FORCED_END_HANDLER bool CoreConnect(CoreService* service, const wchar_t* connectionName) WAIST_NOEXCEPT {
    try {
        return service->Connect(connectionName);
    }
    CORE_RESULT_ON_FAILURE(false)
}

JTHREAD_FORCED_END_HANDLER bool CoreDisconnect(CoreService* service, uint32_t value) WAIST_NOEXCEPT {
    try {
        return service->Disconnect(value);
    }
    CORE_RESULT_ON_FAILURE(true)
}

JTHREAD_FORCED_END_HANDLER int32_t CoreCancelConnect(CoreService* service) WAIST_NOEXCEPT {
    try {
        return service->CancelConnect();
    }
    CORE_RESULT_ON_FAILURE(0)
}

JTHREAD_FORCED_END_HANDLER CoreStatusSet* CoreGetConnectStatus(CoreService* service) WAIST_NOEXCEPT {
    try {
        return service->GetConnectStatus();
    }
    CORE_RESULT_ON_FAILURE(nullptr)
}

JTHREAD_FORCED_END_HANDLER CoreDeviceList* CoreGetDeviceList(CoreService* service) WAIST_NOEXCEPT {
    try {
        return service->GetDeviceList();
    }
    CORE_RESULT_ON_FAILURE(nullptr)
}

bool CoreAddEventSink(CoreService* service, void* listener) noexcept {
    try {
        return service->AddEventSink(listener);
    } catch (...) {
        return false;
    }
}

bool CoreRemoveEventSink(CoreService* service, void* listener) noexcept {
    return service->RemoveEventSink(listener);
}

JTHREAD_FORCED_END_HANDLER void CoreHibernateNotice(CoreService* service, uint32_t wParam,
                                                   uint32_t lParam) WAIST_NOEXCEPT {
    try {
        service->HibernateNotice(wParam, lParam);
    }
    CORE_RESULT_ON_FAILURE()
}

JTHREAD_FORCED_END_HANDLER void CoreStopWorker(CoreService* service) WAIST_NOEXCEPT {
    try {
        service->StopWorker();
    }
    CORE_RESULT_ON_FAILURE()
}
