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
void CoreService::BroadcastStatus(void* statusFace) {
    struct ReleaseFace {
        const HostCalls& calls;
        void* face;
        ~ReleaseFace() { calls.releaseStatus(calls.context, face); }
    } release{calls, statusFace};
    eventSinks.Take().ForEachBatch([&](void* const* listeners, uint32_t count) {
        calls.deliverStatus(calls.context, listeners, count, statusFace);
    });
}

void CoreService::BroadcastMessage(std::wstring text) {
    eventSinks.Take().ForEachBatch([&](void* const* listeners, uint32_t count) {
        calls.deliverMessage(calls.context, listeners, count, text.c_str());
    });
}

void CoreService::BroadcastStatusRecord(ConnectStatusRecord record) {
    StatusSetPtr set = NewStatusSet(faces);
    set->AddRecord(std::move(record));
    if (set->RecordCount() == 0) {
        return;
    }
    // The face owns the set from here on.
    BroadcastStatus(calls.placeStatus(calls.context, set.release()));
}

ConnectStatusRecord CoreService::MakeStatusRecord(std::wstring connectName, int32_t status) {
    ConnectStatusRecord record;
    record.connectName = std::move(connectName);
    record.deviceName = AnsiToWide(NdisGetDeviceName(0), CP_ACP);
    record.connectTypeName = kConnectTypeNameNdis;
    record.status = status;
    return record;
}

void CoreService::SetConnectionName(const std::wstring& name) {
    std::lock_guard<std::mutex> lock(connectionNameMutex);
    connectionName = name;
}

std::wstring CoreService::GetConnectionName() const {
    std::lock_guard<std::mutex> lock(connectionNameMutex);
    return connectionName;
}
