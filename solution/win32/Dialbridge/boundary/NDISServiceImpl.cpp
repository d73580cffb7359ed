// The service's construction and destruction, the device-manager
// registration, and the two queries' record-set faces.
#include "NDISServiceImpl.h"

#include <PluginHost.h>

#include "HostCalls.h"
#include "HostServices.h"
#include "NDISConnectStatusImpl.h"
#include "NDISDeviceListImpl.h"
#include "RecordSetFaces.h"

CNDISServiceImpl* CNDISServiceImpl::Make() noexcept {
    void* memory = CoreAlloc(sizeof(CNDISServiceImpl));
    if (memory == nullptr) {
        return nullptr;
    }
    auto* service = new (CoreAllocTag{}, memory) CNDISServiceImpl();
    const HostCalls calls = MakeHostCalls(service);
    service->core_ = CoreServiceNew(&calls, &kRecordSetFaceLayout);
    if (service->core_ == nullptr) {
        delete service;
        return nullptr;
    }
    service->RegisterWithDeviceMgr(true);
    return service;
}

CNDISServiceImpl::~CNDISServiceImpl() {
    if (core_ != nullptr) {
        CoreServiceDelete(core_);
    }
}

HOST_CALL_GUARDED void CNDISServiceImpl::RegisterWithDeviceMgr(bool registering) WAIST_NOEXCEPT {
    auto* deviceMgr =
        LookupHostService<IDeviceMgr>(HostService::kDeviceMgrId, HostService::kDeviceMgrNumber, ProcessHost());
    if (deviceMgr == nullptr) {
        return;
    }
    ReleaseOnExit<IDeviceMgr> release(deviceMgr);
    IDeviceMgrEvent* face = this;
    try {
        if (registering) {
            deviceMgr->RegisterEventSink(face);
        } else {
            deviceMgr->UnregisterEventSink(face);
        }
    }
    HOST_CALL_PASSES_FORCED_END
    catch (...) {
        // The result is advisory; a throwing manager leaves it as it is.
    }
}

void CNDISServiceImpl::OnPluginDestroy() WAIST_NOEXCEPT {
    RegisterWithDeviceMgr(false);
    CoreStopWorker(core_);
}

INetConnectStatus* CNDISServiceImpl::GetConnectStatus() {
    CoreStatusSet* set = CoreGetConnectStatus(core_);
    return set != nullptr ? CNDISConnectStatusImpl::Place(set) : nullptr;
}

INetConnectDeviceList* CNDISServiceImpl::GetDeviceList() {
    CoreDeviceList* list = CoreGetDeviceList(core_);
    return list != nullptr ? CNDISDeviceListImpl::Place(list) : nullptr;
}
