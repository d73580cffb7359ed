// The record sets' blocks, cursor and getters, as the waist offers them.
#include "RecordSets.h"

#include <new>

namespace {

bool IsServableRoom(uint32_t size, uint32_t align) noexcept {
    const bool powerOfTwo = align != 0 && (align & (align - 1)) == 0;
    return powerOfTwo && align <= alignof(std::max_align_t) && size <= UINT32_MAX - align;
}

// One block: the set at its start (where operator new's alignment serves it),
// then the face room at the next multiple of the face's alignment.
template <class Set>
Set* NewSetBlock(uint32_t faceSize, uint32_t faceAlign) {
    const size_t roomOffset = (sizeof(Set) + faceAlign - 1) & ~static_cast<size_t>(faceAlign - 1);
    void* block = ::operator new(roomOffset + faceSize);
    Set* set = new (block) Set();
    set->faceRoom = static_cast<char*>(block) + roomOffset;
    return set;
}

template <class Set>
void FreeSetBlock(Set* set) noexcept {
    if (set != nullptr) {
        set->~Set();
        ::operator delete(set);
    }
}

}  // namespace

bool FaceLayoutServable(const CoreFaceLayout& faces) noexcept {
    return IsServableRoom(faces.statusFaceSize, faces.statusFaceAlign) &&
           IsServableRoom(faces.deviceListFaceSize, faces.deviceListFaceAlign);
}

StatusSetPtr NewStatusSet(const CoreFaceLayout& faces) {
    return StatusSetPtr(NewSetBlock<CoreStatusSet>(faces.statusFaceSize, faces.statusFaceAlign));
}

DeviceListPtr NewDeviceList(const CoreFaceLayout& faces) {
    return DeviceListPtr(NewSetBlock<CoreDeviceList>(faces.deviceListFaceSize, faces.deviceListFaceAlign));
}

void RecordSetFree::operator()(CoreStatusSet* set) const noexcept {
    FreeSetBlock(set);
}

void RecordSetFree::operator()(CoreDeviceList* list) const noexcept {
    FreeSetBlock(list);
}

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

void* CoreStatusSetFace(CoreStatusSet* set) noexcept {
    return set->faceRoom;
}

void CoreStatusSetFree(CoreStatusSet* set) noexcept {
    FreeSetBlock(set);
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

void* CoreDeviceListFace(CoreDeviceList* list) noexcept {
    return list->faceRoom;
}

void CoreDeviceListFree(CoreDeviceList* list) noexcept {
    FreeSetBlock(list);
}
