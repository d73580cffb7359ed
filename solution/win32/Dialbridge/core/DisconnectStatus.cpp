// Disconnect, CancelConnect and the status query.
#include "CoreService.h"
#include "NDISAPI.h"

bool CoreService::Disconnect(uint32_t) {
    NdisDisconnect();
    // The temporary owns the set until the broadcast returns, then frees it.
    BroadcastStatus(NewStatusSet(L"", kStatusNotConnected).get());
    return true;
}

int32_t CoreService::CancelConnect() {
    return NdisCancelConnect();
}

CoreRecordSet* CoreService::GetConnectStatus() {
    if (!libraryInUse.load()) {
        return nullptr;
    }
    if (NdisGetConnState() != 1) {
        return nullptr;
    }
    // Ownership passes to the caller, who must free the set with CoreFree.
    return NewStatusSetOfKeptName(kStatusConnected).release();
}
