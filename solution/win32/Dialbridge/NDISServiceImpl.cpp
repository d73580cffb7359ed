// The service's construction and destruction, the device-manager
// registration, and the two queries' record-set faces.
#include "NDISServiceImpl.h"

#include <PluginHost.h>

#include "HostCalls.h"
#include "HostServices.h"
#include "NDISConnectStatusImpl.h"
#include "NDISDeviceListImpl.h"

CNDISServiceImpl* CNDISServiceImpl::Make() noexcept {
    void* memory = CoreAlloc(sizeof(CNDISServiceImpl));
    if (memory == nullptr) {
        return nullptr;
    }
    auto* service = new (CoreAllocTag{}, memory) CNDISServiceImpl();
    const HostCalls calls = MakeHostCalls(service);
    service->core_ = CoreServiceNew(&calls);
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
    if (set == nullptr) {
        return nullptr;
    }
    INetConnectStatus* face = CNDISConnectStatusImpl::Make(set);
    if (face == nullptr) {
        CoreStatusSetFree(set);
    }
    return face;
}

INetConnectDeviceList* CNDISServiceImpl::GetDeviceList() {
    CoreDeviceList* list = CoreGetDeviceList(core_);
    if (list == nullptr) {
        return nullptr;
    }
    INetConnectDeviceList* face = CNDISDeviceListImpl::Make(list);
    if (face == nullptr) {
        CoreDeviceListFree(list);
    }
    return face;
}
