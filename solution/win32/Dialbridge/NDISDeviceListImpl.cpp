// Making and ending the device list's face.
#include "NDISDeviceListImpl.h"

CNDISDeviceListImpl* CNDISDeviceListImpl::Make(CoreDeviceList* list) noexcept {
    void* memory = CoreAlloc(sizeof(CNDISDeviceListImpl));
    // A null result leaves the list with the caller, who must free it; otherwise Release frees it.
    return memory != nullptr ? new (CoreAllocTag{}, memory) CNDISDeviceListImpl(list) : nullptr;
}

void CNDISDeviceListImpl::Release() {
    CoreDeviceListFree(list_);
    delete this;
}
