// The device list query.
#include <cstring>
#include <string_view>
#include <vector>

#include "CoreService.h"
#include "NDISAPI.h"
#include "TextConversion.h"

// Every library call is made before the first conversion; the set is packed
// once every record is made. The names are kept end to end, each with its
// NUL (8-bit as the library gives them, then wide), so that a long list
// takes a few allocations, not some per device.
CoreRecordSet* CoreService::GetDeviceList() {
    if (!libraryInUse.load()) {
        return nullptr;
    }
    std::vector<char> names;
    size_t count = 0;
    for (int32_t index = 0; index < kDeviceIndexLimit; ++index) {
        const char* name = NdisGetDeviceName(index);
        if (name == nullptr || *name == '\0') {
            break;
        }
        names.insert(names.end(), name, name + std::strlen(name) + 1);
        ++count;
    }
    // No code page makes more wide characters of a name than it has bytes.
    std::vector<wchar_t> wideNames;
    wideNames.reserve(names.size());
    std::vector<size_t> ends;  // where each wide name ends in wideNames
    ends.reserve(count);
    for (size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
        const WideText wide(&names[at], CP_ACP);
        const std::wstring_view text = wide.View();
        wideNames.insert(wideNames.end(), text.begin(), text.end());
        ends.push_back(wideNames.size());
    }
    RecordView record;
    record.connectTypeName = kConnectTypeNameNdis;
    return PackRecordSet(count,
                         [&](size_t i) -> const RecordView& {
                             const size_t begin = i == 0 ? 0 : ends[i - 1];
                             record.deviceName = std::wstring_view(wideNames.data() + begin, ends[i] - begin);
                             return record;
                         })
        .release();
}
