// The host's face of a connection status record set.
#pragma once

#include <NetConnect.h>

#include "RecordSetFaces.h"

// Presents a core status set as INetConnectStatus: owning it when handed to
// the host by a query (Release() ends both, once), or lent to listeners by a
// broadcast for the length of their call.
class CNDISConnectStatusImpl final : public INetConnectStatus {
    DIALBRIDGE_CORE_ALLOCATED

public:
    CNDISConnectStatusImpl(CoreRecordSet* set, bool owned) noexcept : cursor_(set), owned_(owned) {}
    ~CNDISConnectStatusImpl() = default;
    CNDISConnectStatusImpl(const CNDISConnectStatusImpl&) = delete;
    CNDISConnectStatusImpl& operator=(const CNDISConnectStatusImpl&) = delete;

    void Release() override { ReleaseFace(this, owned_); }
    int32_t GetLastError() override { return 0; }
    bool MoveFirst() override { return cursor_.MoveFirst(); }
    bool MoveNext() override { return cursor_.MoveNext(); }
    const wchar_t* GetConnectName() override { return cursor_.Text(&CoreRecord::connectName); }
    const wchar_t* GetDeviceName() override { return cursor_.Text(&CoreRecord::deviceName); }
    int32_t GetStatus() override { return cursor_.Status(); }
    int32_t GetConnectType() override { return cursor_.ConnectType(); }
    int32_t GetReserved() override { return 0; }

    const RecordCursor& Cursor() const noexcept { return cursor_; }

private:
    RecordCursor cursor_;
    const bool owned_;
};
