// The host's face of a device list record set.
#pragma once

#include <NetConnect.h>

#include "CoreAllocated.h"
#include "DialbridgeWaist.h"

// Presents a core device list (which it owns) as INetConnectDeviceList.
// Returned by the device list query; its caller ends it with Release(), once.
class CNDISDeviceListImpl final : public INetConnectDeviceList {
    DIALBRIDGE_IN_CORE_SET

public:
    // Constructs the face in `list`'s face room; it takes `list` over.
    static CNDISDeviceListImpl* Place(CoreDeviceList* list) noexcept;

    void Release() override;
    int32_t GetLastError() override { return 0; }
    bool MoveFirst() override { return CoreDeviceListMoveFirst(list_); }
    bool MoveNext() override { return CoreDeviceListMoveNext(list_); }
    const wchar_t* GetDeviceName() override { return CoreDeviceListDeviceName(list_); }
    const wchar_t* GetConnectTypeName() override { return CoreDeviceListConnectTypeName(list_); }
    int32_t GetStatus() override { return CoreDeviceListStatus(list_); }
    int32_t GetConnectType() override { return CoreDeviceListConnectType(list_); }

private:
    explicit CNDISDeviceListImpl(CoreDeviceList* list) noexcept : list_(list) {}
    ~CNDISDeviceListImpl() = default;

    CoreDeviceList* const list_;
};
