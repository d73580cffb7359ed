// Connection status records and the record set that carries them.
#pragma once

#include <NetConnect.h>

#include <cstdint>
#include <string>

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

// A connection status record set. Made on the heap by a producer, filled with
// AddRecord, then handed out read-only; Release() destroys it, once.
class CNDISConnectStatusImpl final : public INetConnectStatus {
public:
    CNDISConnectStatusImpl() = default;

    // Appends a copy of `record`; never throws. A failed append leaves the set
    // as it was.
    void AddRecord(const ConnectStatusRecord& record) noexcept { store_.Add(record); }
    size_t RecordCount() const noexcept { return store_.Size(); }

    void Release() override;
    int32_t GetLastError() override { return 0; }
    bool MoveFirst() override { return store_.MoveFirst(); }
    bool MoveNext() override { return store_.MoveNext(); }
    const wchar_t* GetConnectName() override;
    const wchar_t* GetDeviceName() override;
    int32_t GetStatus() override;
    int32_t GetConnectType() override { return kConnectTypeNdis; }
    int32_t GetReserved() override { return 0; }

private:
    ~CNDISConnectStatusImpl() = default;

    RecordStore<ConnectStatusRecord> store_;
};
