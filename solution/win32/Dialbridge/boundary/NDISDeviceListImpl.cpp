// Making and ending the device list's face.
#include "NDISDeviceListImpl.h"

CNDISDeviceListImpl* CNDISDeviceListImpl::Place(CoreDeviceList* list) noexcept {
    return new (CoreDeviceListFace(list)) CNDISDeviceListImpl(list);
}

void CNDISDeviceListImpl::Release() {
    CoreDeviceList* const list = list_;
    this->~CNDISDeviceListImpl();
    CoreDeviceListFree(list);  // the room this face lives in
}
