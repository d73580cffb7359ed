// The service's construction and destruction, the device-manager
// registration, and the answers that need more than one call into the core.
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
    // Construction only sets fields and cannot fail; the step that can, making the core, follows,
    // so failure can be reported as null.
    auto* service = new (CoreAllocTag{}, memory) CNDISServiceImpl();
    const HostCalls calls = MakeHostCalls(&g_hostLink);
    service->core_ = CoreServiceNew(&calls);
    if (service->core_ == nullptr) {
        // The destructor runs here with core_ still null, which is why it tests for null before
        // deleting the core.
        delete service;
        return nullptr;
    }
    // Registration comes last, so the failure paths above leave no sink behind in the device
    // manager.
    service->RegisterWithDeviceMgr(true);
    return service;
}

CNDISServiceImpl::~CNDISServiceImpl() {
    if (core_ != nullptr) {
        CoreServiceDelete(core_);
    }
}

GUARDED void CNDISServiceImpl::RegisterWithDeviceMgr(bool registering) WAIST_NOEXCEPT {
    auto* deviceMgr =
        LookupHostService<IDeviceMgr>(HostService::kDeviceMgrId, HostService::kDeviceMgrNumber, ProcessHost());
    if (deviceMgr == nullptr) {
        return;
    }
    ReleaseOnExit<IDeviceMgr> release(deviceMgr);
    // With several bases, this conversion can shift the pointer; both branches pass the same face,
    // so the manager sees one address for registering and unregistering.
    IDeviceMgrEvent* face = this;
    try {
        if (registering) {
            deviceMgr->RegisterEventSink(face);
        } else {
            deviceMgr->UnregisterEventSink(face);
        }
    }
    GUARD_PASSES_FORCED_END
    catch (...) {
        // The result is advisory; a throwing manager leaves it as it is.
    }
}

// Ends the registration and the worker only; core_ stays allocated until the destructor.
void CNDISServiceImpl::OnPluginDestroy() WAIST_NOEXCEPT {
    RegisterWithDeviceMgr(false);
    CoreStopWorker(core_);
}

INetConnectStatus* CNDISServiceImpl::GetConnectStatus() {
    // A null set from the core comes back as null; otherwise the caller owns the face, and its
    // Release frees the set too.
    return MakeOwningFace<CNDISConnectStatusImpl>(CoreGetConnectStatus(core_));
}

INetConnectDeviceList* CNDISServiceImpl::GetDeviceList() {
    return MakeOwningFace<CNDISDeviceListImpl>(CoreGetDeviceList(core_));
}

int32_t CNDISServiceImpl::CancelConnect() {
    // Stays 0 if the core writes no answer, since the call's own result is not looked at.
    int32_t answer = 0;
    CoreCancelConnect(core_, &answer);
    return answer;
}
