// The room the record sets' faces take, as the service hands it to the core:
// every set the core makes keeps this room for its face in the same block.
#pragma once

#include <cstdint>

#include "DialbridgeWaist.h"
#include "NDISConnectStatusImpl.h"
#include "NDISDeviceListImpl.h"

inline constexpr CoreFaceLayout kRecordSetFaceLayout = {
    static_cast<uint32_t>(sizeof(CNDISConnectStatusImpl)),
    static_cast<uint32_t>(alignof(CNDISConnectStatusImpl)),
    static_cast<uint32_t>(sizeof(CNDISDeviceListImpl)),
    static_cast<uint32_t>(alignof(CNDISDeviceListImpl)),
};
