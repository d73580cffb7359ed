#include "NDISServiceImpl.h"

#include <PluginHost.h>
#include <EasyUseTrace>

#include <algorithm>
#include <condition_variable>

#include "HostServices.h"
#include "ModuleGlobals.h"
#include "NDISAPI.h"
#include "TextConversion.h"

namespace {

// The process-wide service pointer, and the number of uses in progress. A
// progress callback may arrive on a library thread at any time, also while
// the service is being destroyed: it takes a use under the mutex, and the
// destructor clears the pointer and waits for the uses to end. The mutex is
// never held while a listener runs.
std::mutex g_serviceMutex;
std::condition_variable g_serviceIdle;
CNDISServiceImpl* g_pNDISService = nullptr;  // guarded by g_serviceMutex
int g_serviceUses = 0;                       // guarded by g_serviceMutex
// Uses held by the current thread, so that a destructor running inside a use
// (a listener releasing the plug-in) does not wait for itself.
thread_local int t_serviceUses = 0;

void PublishServicePointer(CNDISServiceImpl* service) noexcept {
    std::lock_guard<std::mutex> lock(g_serviceMutex);
    g_pNDISService = service;
}

void RetireServicePointer(CNDISServiceImpl* service) noexcept {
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

CNDISServiceImpl* CurrentServicePointer() noexcept {
    std::lock_guard<std::mutex> lock(g_serviceMutex);
    return g_pNDISService;
}

CNDISServiceImpl::CNDISServiceImpl() {
    // The thread object is made first, so that nothing is published (service
    // pointer, device-manager registration) for an object whose construction
    // can still fail.
    detectThread = new CEasyUseThread<CNDISServiceImpl, void>(this, &CNDISServiceImpl::DoDetectConnectThread);
    PublishServicePointer(this);
    try {
        RegisterWithDeviceMgr(true);
    } catch (...) {
        RetireServicePointer(this);
        delete detectThread;
        throw;
    }
}

CNDISServiceImpl::~CNDISServiceImpl() {
    RetireServicePointer(this);
    {
        std::lock_guard<std::mutex> lock(sinksMutex);
        eventSinks.reset();
    }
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

void CNDISServiceImpl::RegisterWithDeviceMgr(bool registering) {
    auto* deviceMgr =
        LookupHostService<IDeviceMgr>(HostService::kDeviceMgrId, HostService::kDeviceMgrNumber, g_pPluginHost);
    if (deviceMgr == nullptr) {
        return;
    }
    ReleaseOnExit<IDeviceMgr> release(deviceMgr);
    IDeviceMgrEvent* face = this;
    if (registering) {
        deviceMgr->RegisterEventSink(face);
    } else {
        deviceMgr->UnregisterEventSink(face);
    }
}

void CNDISServiceImpl::OnPluginDestroy() {
    RegisterWithDeviceMgr(false);
    if (detectThread != nullptr && detectThread->IsRunning()) {
        detectThread->StopThread();
    }
}

bool CNDISServiceImpl::AddEventSink(INetConnectEvent* sink) {
    if (sink == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(sinksMutex);
    auto next = eventSinks ? std::make_shared<SinkList>(*eventSinks) : std::make_shared<SinkList>();
    next->push_back(sink);
    eventSinks = std::move(next);
    return true;
}

bool CNDISServiceImpl::RemoveEventSink(INetConnectEvent* sink) {
    if (sink == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(sinksMutex);
    if (!eventSinks || std::find(eventSinks->begin(), eventSinks->end(), sink) == eventSinks->end()) {
        return true;
    }
    auto next = std::make_shared<SinkList>(*eventSinks);
    next->erase(std::remove(next->begin(), next->end(), sink), next->end());
    eventSinks = std::move(next);
    return true;
}

std::shared_ptr<const CNDISServiceImpl::SinkList> CNDISServiceImpl::SnapshotSinks() const {
    std::lock_guard<std::mutex> lock(sinksMutex);
    return eventSinks;
}

void CNDISServiceImpl::BroadcastStatus(INetConnectStatus* status) {
    // The set is released after the last listener, also when one throws.
    ReleaseOnExit<INetConnectStatus> release(status);
    const auto sinks = SnapshotSinks();
    if (sinks) {
        for (INetConnectEvent* sink : *sinks) {
            sink->OnConnectStatus(status);
        }
    }
}

void CNDISServiceImpl::BroadcastMessage(std::wstring text) {
    const auto sinks = SnapshotSinks();
    if (sinks) {
        for (INetConnectEvent* sink : *sinks) {
            sink->OnMessage(text.c_str());
        }
    }
}

void CNDISServiceImpl::BroadcastStatusRecord(const ConnectStatusRecord& record) {
    auto* status = new CNDISConnectStatusImpl();
    status->AddRecord(record);
    if (status->RecordCount() == 0) {
        status->Release();
        return;
    }
    BroadcastStatus(status);
}

ConnectStatusRecord CNDISServiceImpl::MakeStatusRecord(const std::wstring& connectName, int32_t status) {
    ConnectStatusRecord record;
    record.connectName = connectName;
    record.deviceName = AnsiToWide(NdisGetDeviceName(0), CP_ACP);
    record.connectTypeName = kConnectTypeNameNdis;
    record.status = status;
    return record;
}

void CNDISServiceImpl::SetConnectionName(const std::wstring& name) {
    std::lock_guard<std::mutex> lock(sinksMutex);
    connectionName = name;
}

std::wstring CNDISServiceImpl::GetConnectionName() const {
    std::lock_guard<std::mutex> lock(sinksMutex);
    return connectionName;
}

int32_t CNDISServiceImpl::Notify(uint32_t code, uint32_t wParam, uint32_t lParam) {
    if (code == NTF_SYS_HIBERNATEMSG) {
        Trace(1, "CNDISServiceImpl::Notify", "NDIS GetNotify(NTF_SYS_HIBERNATEMSG)");
        if (libraryInUse.load()) {
            NdisOnPowerbroadcast(wParam, lParam);
        }
    }
    return 0;
}

bool CNDISServiceImpl::OnDeviceMgrEvent(uint32_t, uint32_t) {
    return true;
}
