#include "NDISAPI.h"
#include "NDISServiceImpl.h"

bool CNDISServiceImpl::Disconnect(uint32_t) {
    NdisDisconnect();
    BroadcastStatusRecord(MakeStatusRecord(std::wstring(), kStatusNotConnected));
    return true;
}

int32_t CNDISServiceImpl::CancelConnect() {
    return NdisCancelConnect();
}

INetConnectStatus* CNDISServiceImpl::GetConnectStatus() {
    if (!libraryInUse.load()) {
        return nullptr;
    }
    if (NdisGetConnState() != 1) {
        return nullptr;
    }
    // The record is made before the set, so that a failure leaves no set.
    const ConnectStatusRecord record = MakeStatusRecord(GetConnectionName(), kStatusConnected);
    auto* status = new CNDISConnectStatusImpl();
    status->AddRecord(record);
    return status;
}
