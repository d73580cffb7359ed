#include "NDISConnectStatusImpl.h"

void CNDISConnectStatusImpl::Release() {
    try {
        delete this;
    } catch (...) {
        // Nothing escapes to the owner.
    }
}

const wchar_t* CNDISConnectStatusImpl::GetConnectName() {
    const ConnectStatusRecord* record = store_.Current();
    return record != nullptr ? record->connectName.c_str() : L"";
}

const wchar_t* CNDISConnectStatusImpl::GetDeviceName() {
    const ConnectStatusRecord* record = store_.Current();
    return record != nullptr ? record->deviceName.c_str() : L"";
}

int32_t CNDISConnectStatusImpl::GetStatus() {
    const ConnectStatusRecord* record = store_.Current();
    return record != nullptr ? record->status : 0;
}
