// The listeners, the two broadcasts over them, and the kept connection name.
#include <utility>

#include "CoreService.h"
#include "NDISAPI.h"
#include "TextConversion.h"

bool CoreService::AddEventSink(void* listener) {
    if (listener == nullptr) {
        return false;
    }
    eventSinks.Add(listener);
    return true;
}

bool CoreService::RemoveEventSink(void* listener) noexcept {
    if (listener == nullptr) {
        return false;
    }
    eventSinks.Remove(listener);
    return true;
}

// The listeners' calls are made by the boundary layer, a batch at a time;
// it catches and traces what a listener throws: that listener misses nothing
// but its own call, and the report goes on to the next one.
void CoreService::BroadcastStatus(CoreRecordSet* set) {
    eventSinks.Take().ForEachBatch(
        [&](void* const* listeners, uint32_t count) { calls.deliverStatus(calls.context, listeners, count, set); });
}

void CoreService::BroadcastMessage(std::wstring text) {
    eventSinks.Take().ForEachBatch([&](void* const* listeners, uint32_t count) {
        calls.deliverMessage(calls.context, listeners, count, text.c_str());
    });
}

RecordSetPtr CoreService::NewStatusSet(std::wstring_view connectName, int32_t status) {
    const WideText deviceName(NdisGetDeviceName(0), CP_ACP);
    const RecordView record{connectName, deviceName.View(), kConnectTypeNameNdis, status};
    return PackRecordSet(&record, 1);
}

RecordSetPtr CoreService::NewStatusSetOfKeptName(int32_t status) const {
    const WideText deviceName(NdisGetDeviceName(0), CP_ACP);
    std::lock_guard<std::mutex> lock(connectionNameMutex);
    const RecordView record{connectionName, deviceName.View(), kConnectTypeNameNdis, status};
    return PackRecordSet(&record, 1);
}

void CoreService::SetConnectionName(const std::wstring& name) {
    std::lock_guard<std::mutex> lock(connectionNameMutex);
    connectionName = name;
}
