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

namespace {

// The host's face for a set a query made; the set is freed when no face can
// be made for it.
template <class Face, class Set>
Face* Present(Set* set, void (*freeSet)(Set*) noexcept) noexcept {
    if (set == nullptr) {
        return nullptr;
    }
    Face* face = Face::Make(set);
    if (face == nullptr) {
        freeSet(set);
    }
    return face;
}

}  // namespace

INetConnectStatus* CNDISServiceImpl::GetConnectStatus() {
    return Present<CNDISConnectStatusImpl>(CoreGetConnectStatus(core_), &CoreStatusSetFree);
}

INetConnectDeviceList* CNDISServiceImpl::GetDeviceList() {
    return Present<CNDISDeviceListImpl>(CoreGetDeviceList(core_), &CoreDeviceListFree);
}
