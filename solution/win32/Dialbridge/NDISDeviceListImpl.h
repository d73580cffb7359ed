// Device records and the device list record set.
#pragma once

#include <NetConnect.h>

#include <cstdint>
#include <string>

#include "NDISConnectStatusImpl.h"
#include "RecordStore.h"

struct DeviceRecord {
    std::wstring deviceName;
    std::wstring connectTypeName;
    std::wstring extraText;
    int32_t status = kStatusNotSet;
};

// A device list record set. Made by the device list query, returned to its
// caller, who ends it with Release(), once.
class CNDISDeviceListImpl final : public INetConnectDeviceList {
public:
    CNDISDeviceListImpl() = default;

    // Appends a copy of `record`; never throws. A failed append leaves the
    // list as it was.
    void AddRecord(const DeviceRecord& record) noexcept { store_.Add(record); }
    size_t RecordCount() const noexcept { return store_.Size(); }

    void Release() override;
    int32_t GetLastError() override { return 0; }
    bool MoveFirst() override { return store_.MoveFirst(); }
    bool MoveNext() override { return store_.MoveNext(); }
    const wchar_t* GetDeviceName() override;
    const wchar_t* GetConnectTypeName() override;
    int32_t GetStatus() override;
    int32_t GetConnectType() override { return kConnectTypeNdis; }

private:
    ~CNDISDeviceListImpl() = default;

    RecordStore<DeviceRecord> store_;
};
