// Connection status and device records, and the core's record sets that the
// boundary layer's CNDISConnectStatusImpl and CNDISDeviceListImpl present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// A status set: made on the heap by a producer, filled with AddRecord, then
// handed out read-only through the waist; freed once with CoreStatusSetFree.
struct CoreStatusSet {
    // Appends a copy of `record`; never throws. A failed append leaves the
    // set as it was.
    void AddRecord(const ConnectStatusRecord& record) noexcept { store.Add(record); }
    size_t RecordCount() const noexcept { return store.Size(); }

    RecordStore<ConnectStatusRecord> store;
};

// A device list, made by the device list query; as CoreStatusSet.
struct CoreDeviceList {
    void AddRecord(const DeviceRecord& record) noexcept { store.Add(record); }
    size_t RecordCount() const noexcept { return store.Size(); }

    RecordStore<DeviceRecord> store;
};
