// The device list query.
#include <string>
#include <vector>

#include "CoreService.h"
#include "NDISAPI.h"
#include "TextConversion.h"

// Every library call is made before the first conversion; the set is packed
// once every record is made.
CoreRecordSet* CoreService::GetDeviceList() {
    if (!libraryInUse.load()) {
        return nullptr;
    }
    std::vector<std::string> names;
    for (int32_t index = 0; index < kDeviceIndexLimit; ++index) {
        const char* name = NdisGetDeviceName(index);
        if (name == nullptr || *name == '\0') {
            break;
        }
        names.emplace_back(name);
    }
    std::vector<std::wstring> wideNames;
    wideNames.reserve(names.size());
    for (const std::string& name : names) {
        wideNames.push_back(AnsiToWide(name.c_str(), CP_ACP));
    }
    std::vector<RecordView> records(wideNames.size());
    for (size_t i = 0; i < wideNames.size(); ++i) {
        records[i].deviceName = wideNames[i];
        records[i].connectTypeName = kConnectTypeNameNdis;
    }
    return PackRecordSet(records.data(), records.size()).release();
}
