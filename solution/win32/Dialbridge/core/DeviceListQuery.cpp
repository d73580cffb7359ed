// The device list query.
#include <string>
#include <vector>

#include "CoreService.h"
#include "NDISAPI.h"
#include "TextConversion.h"

// Every library call is made before the first conversion. The list is held
// by its owner while the names are collected, so that a failed allocation
// there frees it.
CoreDeviceList* CoreService::GetDeviceList() {
    if (!libraryInUse.load()) {
        return nullptr;
    }
    DeviceListPtr list = NewDeviceList(faces);

    DeviceRecord record;
    record.connectTypeName = kConnectTypeNameNdis;

    std::vector<std::string> names;
    for (int32_t index = 0; index < kDeviceIndexLimit; ++index) {
        const char* name = NdisGetDeviceName(index);
        if (name == nullptr || *name == '\0') {
            break;
        }
        names.emplace_back(name);
    }
    for (const std::string& name : names) {
        record.deviceName = AnsiToWide(name.c_str(), CP_ACP);
        list->AddRecord(record);
    }
    return list.release();
}
