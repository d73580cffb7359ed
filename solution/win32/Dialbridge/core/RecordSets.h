// Connection status and device records, and the core's record sets that the
// boundary layer's CNDISConnectStatusImpl and CNDISDeviceListImpl present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "DialbridgeWaist.h"
#include "RecordStore.h"

// Status codes.
inline constexpr int32_t kStatusNotSet = -1;
inline constexpr int32_t kStatusNotConnected = 0;
inline constexpr int32_t kStatusConnected = 1;
inline constexpr int32_t kStatusSetupFailed = 5;
inline constexpr int32_t kStatusRefused38 = 7;

// The numeric connection type and type name of every record the module makes.
inline constexpr int32_t kConnectTypeNdis = 2;
inline constexpr const wchar_t* kConnectTypeNameNdis = L"NDIS";

struct ConnectStatusRecord {
    std::wstring connectName;
    std::wstring deviceName;
    std::wstring connectTypeName;
    int32_t extraValue = 0;
    int32_t status = kStatusNotSet;
};

struct DeviceRecord {
    std::wstring deviceName;
    std::wstring connectTypeName;
    std::wstring extraText;
    int32_t status = kStatusNotSet;
};

// A record set with the room for its face from the boundary layer behind it,
// in the same block: made by NewStatusSet or NewDeviceList, filled with
// AddRecord, then handed out read-only through the waist; freed once with
// CoreStatusSetFree or CoreDeviceListFree, which frees the room too.
template <class Record>
struct RecordSetWithFace {
    // Appends `record`, copied or moved in; never throws. A failed append
    // leaves the set (and a record to be moved) as it was.
    void AddRecord(const Record& record) noexcept { store.Add(record); }
    void AddRecord(Record&& record) noexcept { store.Add(std::move(record)); }
    size_t RecordCount() const noexcept { return store.Size(); }

    RecordStore<Record> store;
    void* faceRoom = nullptr;  // in the set's block, set by its maker
};

struct CoreStatusSet : RecordSetWithFace<ConnectStatusRecord> {};
struct CoreDeviceList : RecordSetWithFace<DeviceRecord> {};

// Frees a set and its face room (what the waist's free functions do).
struct RecordSetFree {
    void operator()(CoreStatusSet* set) const noexcept;
    void operator()(CoreDeviceList* list) const noexcept;
};
using StatusSetPtr = std::unique_ptr<CoreStatusSet, RecordSetFree>;
using DeviceListPtr = std::unique_ptr<CoreDeviceList, RecordSetFree>;

// An empty set with the face room that `faces` asks for; throws
// std::bad_alloc. `faces` must have passed FaceLayoutServable.
StatusSetPtr NewStatusSet(const CoreFaceLayout& faces);
DeviceListPtr NewDeviceList(const CoreFaceLayout& faces);

// Whether a set block can give each face its size and alignment.
bool FaceLayoutServable(const CoreFaceLayout& faces) noexcept;
