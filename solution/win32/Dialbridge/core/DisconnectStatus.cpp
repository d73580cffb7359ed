// Disconnect, CancelConnect and the status query.
#include <utility>

#include "CoreService.h"
#include "NDISAPI.h"

bool CoreService::Disconnect(uint32_t) {
    NdisDisconnect();
    BroadcastStatusRecord(MakeStatusRecord(std::wstring(), kStatusNotConnected));
    return true;
}

int32_t CoreService::CancelConnect() {
    return NdisCancelConnect();
}

CoreStatusSet* CoreService::GetConnectStatus() {
    if (!libraryInUse.load()) {
        return nullptr;
    }
    if (NdisGetConnState() != 1) {
        return nullptr;
    }
    // The record is made before the set, so that a failure leaves no set.
    ConnectStatusRecord record = MakeStatusRecord(GetConnectionName(), kStatusConnected);
    StatusSetPtr set = NewStatusSet(faces);
    set->AddRecord(std::move(record));
    return set.release();
}
