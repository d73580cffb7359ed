#include <memory>
#include <string>
#include <vector>

#include "NDISAPI.h"
#include "NDISDeviceListImpl.h"
#include "NDISServiceImpl.h"
#include "TextConversion.h"

namespace {

constexpr int32_t kDeviceIndexLimit = 65535;

struct ReleaseDeviceList {
    void operator()(CNDISDeviceListImpl* list) const noexcept { list->Release(); }
};

}  // namespace

// Every library call is made before the first conversion. The set is held by
// a guard while the names are collected, so that a failed allocation there
// frees it before the failure passes to the caller.
INetConnectDeviceList* CNDISServiceImpl::GetDeviceList() {
    if (!libraryInUse.load()) {
        return nullptr;
    }
    std::unique_ptr<CNDISDeviceListImpl, ReleaseDeviceList> list(new CNDISDeviceListImpl());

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
