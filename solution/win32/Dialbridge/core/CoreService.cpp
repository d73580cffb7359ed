// The service's life cycle, the process-wide service pointer, the hibernate
// notice and trace lines.
#include "CoreService.h"

#include <condition_variable>

#include "NDISAPI.h"

namespace {

// The process-wide service pointer, and the number of uses in progress. A
// progress callback may arrive on a library thread at any time, also while
// the service is being destroyed: it takes a use under the mutex, and the
// destructor clears the pointer and waits for the uses to end. The mutex is
// never held while a listener runs.
std::mutex g_serviceMutex;
std::condition_variable g_serviceIdle;
CoreService* g_pNDISService = nullptr;  // guarded by g_serviceMutex
int g_serviceUses = 0;                  // guarded by g_serviceMutex
// Uses held by the current thread, so that a destructor running inside a use
// (a listener releasing the plug-in) does not wait for itself.
thread_local int t_serviceUses = 0;

void PublishServicePointer(CoreService* service) noexcept {
    std::lock_guard<std::mutex> lock(g_serviceMutex);
    g_pNDISService = service;
}

void RetireServicePointer(CoreService* service) noexcept {
    std::unique_lock<std::mutex> lock(g_serviceMutex);
    if (g_pNDISService == service) {
        g_pNDISService = nullptr;
    }
    g_serviceIdle.wait(lock, [] { return g_serviceUses <= t_serviceUses; });
}

}  // namespace

ServiceUse::ServiceUse() noexcept {
    std::lock_guard<std::mutex> lock(g_serviceMutex);
    service_ = g_pNDISService;
    if (service_ != nullptr) {
        ++g_serviceUses;
        ++t_serviceUses;
    }
}

ServiceUse::~ServiceUse() {
    if (service_ == nullptr) {
        return;
    }
    // Notified under the mutex: once the destructor sees the count drop, this
    // thread no longer touches the module's state.
    std::lock_guard<std::mutex> lock(g_serviceMutex);
    --g_serviceUses;
    --t_serviceUses;
    g_serviceIdle.notify_all();
}

CoreService* CurrentServicePointer() noexcept {
    std::lock_guard<std::mutex> lock(g_serviceMutex);
    return g_pNDISService;
}

CoreService::CoreService(const HostCalls& hostCalls) : calls(hostCalls) {
    // The thread object is made first, so that nothing is published for an
    // object whose construction can still fail.
    detectThread = new CEasyUseThread<CoreService, void>(this, &CoreService::DoDetectConnectThread);
    PublishServicePointer(this);
}

CoreService::~CoreService() {
    RetireServicePointer(this);
    eventSinks.Clear();
    if (detectThread != nullptr) {
        if (detectThread->IsRunning()) {
            detectThread->StopThread();
        }
        delete detectThread;
        detectThread = nullptr;
    }
    if (connectEvent != nullptr) {
        CloseHandle(connectEvent);
        connectEvent = nullptr;
    }
    if (libraryInUse.load()) {
        NdisDestroyInstance();
    }
}

void CoreService::StopWorker() {
    if (detectThread != nullptr && detectThread->IsRunning()) {
        detectThread->StopThread();
    }
}

void CoreService::HibernateNotice(uint32_t wParam, uint32_t lParam) {
    Trace(1, "CNDISServiceImpl::Notify", "NDIS GetNotify(NTF_SYS_HIBERNATEMSG)");
    if (libraryInUse.load()) {
        NdisOnPowerbroadcast(wParam, lParam);
    }
}

void CoreService::Trace(int32_t level, const char* function, const char* message) const noexcept {
    try {
        std::string line(function != nullptr ? function : "");
        line += ' ';
        line += (message != nullptr ? message : "");
        calls.writeTrace(calls.context, level, line.c_str());
    } catch (...) {
        // A trace line is never worth a failure of its caller.
    }
}
