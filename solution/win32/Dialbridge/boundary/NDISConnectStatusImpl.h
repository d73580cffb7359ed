// The host's face of a connection status record set.
#pragma once

#include <NetConnect.h>

#include "CoreAllocated.h"
#include "DialbridgeWaist.h"

// Presents a core status set (which it owns) as INetConnectStatus. Handed to
// the host by a query or lent to listeners by a broadcast; Release() ends it,
// once.
class CNDISConnectStatusImpl final : public INetConnectStatus {
    DIALBRIDGE_IN_CORE_SET

public:
    // Constructs the face in `set`'s face room; it takes `set` over.
    static CNDISConnectStatusImpl* Place(CoreStatusSet* set) noexcept;

    void Release() override;
    int32_t GetLastError() override { return 0; }
    bool MoveFirst() override { return CoreStatusSetMoveFirst(set_); }
    bool MoveNext() override { return CoreStatusSetMoveNext(set_); }
    const wchar_t* GetConnectName() override { return CoreStatusSetConnectName(set_); }
    const wchar_t* GetDeviceName() override { return CoreStatusSetDeviceName(set_); }
    int32_t GetStatus() override { return CoreStatusSetStatus(set_); }
    int32_t GetConnectType() override { return CoreStatusSetConnectType(set_); }
    int32_t GetReserved() override { return 0; }

private:
    explicit CNDISConnectStatusImpl(CoreStatusSet* set) noexcept : set_(set) {}
    ~CNDISConnectStatusImpl() = default;

    CoreStatusSet* const set_;
};
