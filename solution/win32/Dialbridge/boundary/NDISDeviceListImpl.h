// The host's face of a device list record set.
#pragma once

#include <NetConnect.h>

#include "RecordSetFaces.h"

// Presents a core device set (which it owns) as INetConnectDeviceList.
// Returned by the device list query; its caller ends it with Release(), once.
class CNDISDeviceListImpl final : public INetConnectDeviceList {
    DIALBRIDGE_CORE_ALLOCATED

public:
    CNDISDeviceListImpl(CoreRecordSet* set, bool owned) noexcept : cursor_(set), owned_(owned) {}
    ~CNDISDeviceListImpl() = default;
    CNDISDeviceListImpl(const CNDISDeviceListImpl&) = delete;
    CNDISDeviceListImpl& operator=(const CNDISDeviceListImpl&) = delete;

    void Release() override { ReleaseFace(this, owned_); }
    int32_t GetLastError() override { return 0; }
    bool MoveFirst() override { return cursor_.MoveFirst(); }
    bool MoveNext() override { return cursor_.MoveNext(); }
    const wchar_t* GetDeviceName() override { return cursor_.Text(&CoreRecord::deviceName); }
    const wchar_t* GetConnectTypeName() override { return cursor_.Text(&CoreRecord::connectTypeName); }
    int32_t GetStatus() override { return cursor_.Status(); }
    int32_t GetConnectType() override { return cursor_.ConnectType(); }

    const RecordCursor& Cursor() const noexcept { return cursor_; }

private:
    RecordCursor cursor_;
    const bool owned_;
};
