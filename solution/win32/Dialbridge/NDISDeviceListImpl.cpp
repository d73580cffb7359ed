#include "NDISDeviceListImpl.h"

void CNDISDeviceListImpl::Release() {
    try {
        delete this;
    } catch (...) {
        // Nothing escapes to the owner.
    }
}

const wchar_t* CNDISDeviceListImpl::GetDeviceName() {
    const DeviceRecord* record = store_.Current();
    return record != nullptr ? record->deviceName.c_str() : L"";
}

const wchar_t* CNDISDeviceListImpl::GetConnectTypeName() {
    const DeviceRecord* record = store_.Current();
    return record != nullptr ? record->connectTypeName.c_str() : L"";
}

int32_t CNDISDeviceListImpl::GetStatus() {
    const DeviceRecord* record = store_.Current();
    return record != nullptr ? record->status : 0;
}
