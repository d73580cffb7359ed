// The record sets' cursor and getters, as the waist offers them.
#include "RecordSets.h"

bool CoreStatusSetMoveFirst(CoreStatusSet* set) noexcept {
    return set->store.MoveFirst();
}

bool CoreStatusSetMoveNext(CoreStatusSet* set) noexcept {
    return set->store.MoveNext();
}

const wchar_t* CoreStatusSetConnectName(const CoreStatusSet* set) noexcept {
    const ConnectStatusRecord* record = set->store.Current();
    return record != nullptr ? record->connectName.c_str() : L"";
}

const wchar_t* CoreStatusSetDeviceName(const CoreStatusSet* set) noexcept {
    const ConnectStatusRecord* record = set->store.Current();
    return record != nullptr ? record->deviceName.c_str() : L"";
}

int32_t CoreStatusSetStatus(const CoreStatusSet* set) noexcept {
    const ConnectStatusRecord* record = set->store.Current();
    return record != nullptr ? record->status : 0;
}

int32_t CoreStatusSetConnectType(const CoreStatusSet*) noexcept {
    return kConnectTypeNdis;
}

void CoreStatusSetFree(CoreStatusSet* set) noexcept {
    delete set;
}

bool CoreDeviceListMoveFirst(CoreDeviceList* list) noexcept {
    return list->store.MoveFirst();
}

bool CoreDeviceListMoveNext(CoreDeviceList* list) noexcept {
    return list->store.MoveNext();
}

const wchar_t* CoreDeviceListDeviceName(const CoreDeviceList* list) noexcept {
    const DeviceRecord* record = list->store.Current();
    return record != nullptr ? record->deviceName.c_str() : L"";
}

const wchar_t* CoreDeviceListConnectTypeName(const CoreDeviceList* list) noexcept {
    const DeviceRecord* record = list->store.Current();
    return record != nullptr ? record->connectTypeName.c_str() : L"";
}

int32_t CoreDeviceListStatus(const CoreDeviceList* list) noexcept {
    const DeviceRecord* record = list->store.Current();
    return record != nullptr ? record->status : 0;
}

int32_t CoreDeviceListConnectType(const CoreDeviceList*) noexcept {
    return kConnectTypeNdis;
}

void CoreDeviceListFree(CoreDeviceList* list) noexcept {
    delete list;
}
