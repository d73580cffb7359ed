// Connect: the announcement, the choice of device, the profile's parameter
// block handed to NdisConnect, and the progress callback's reports.
#include <cstring>
#include <string>

#include "ConnectParams.h"
#include "CoreService.h"
#include "NDISAPI.h"
#include "UserMessages.h"
#include "WaistGuard.h"
#include "Wipe.h"

namespace {

std::string CopyDeviceName(int32_t index) {
    const char* name = NdisGetDeviceName(index);
    return std::string(name != nullptr ? name : "");
}

// The mark of the data device among the library's devices.
constexpr const char* kDataDeviceMark = "VORTAN";

// Chooses the data device: the first device whose name contains
// kDataDeviceMark is selected; otherwise the library's own choice stands.
// False when the library names no device at all.
bool ChooseDataDevice() {
    for (int32_t index = 0; index < kDeviceIndexLimit; ++index) {
        const std::string name = CopyDeviceName(index);
        if (name.empty()) {
            break;
        }
        if (name.find(kDataDeviceMark) != std::string::npos) {
            NdisSelectDevice(name.c_str());
            return true;
        }
    }
    return !CopyDeviceName(0).empty();
}

}  // namespace

void CoreService::EnsureLibraryInUse() {
    if (libraryInUse.load()) {
        return;
    }
    std::lock_guard<std::mutex> lock(firstUseMutex);
    if (libraryInUse.load()) {
        return;
    }
    NdisGetConnState();
    if (detectThread != nullptr) {
        detectThread->StartThread();
    }
    libraryInUse.store(true);
}

bool CoreService::Connect(const wchar_t* name) {
    EnsureLibraryInUse();

    // The name is kept before any check: a failing Connect replaces it too.
    const std::wstring keptName(name != nullptr ? name : L"");
    SetConnectionName(keptName);

    std::wstring announcement = LoadModuleText(kMsgConnect);
    const size_t placeholder = announcement.find(L'%');
    if (placeholder != std::wstring::npos) {
        announcement.replace(placeholder, 1, keptName);
    }
    BroadcastMessage(std::move(announcement));

    if (!ChooseDataDevice()) {
        BroadcastMessage(LoadModuleText(kMsgNoDevice));
        return false;
    }

    NdisConnectParams params;
    std::memset(&params, 0, sizeof(params));
    // Wipes the block on the paths that return before NdisConnect and on an
    // exception.
    WipeOnExit wipeParams(&params, sizeof(params));

    ProfileFill fill(params);
    if (calls.readProfile(calls.context, name, &fill) != WAIST_DONE) {
        BroadcastMessage(LoadModuleText(kMsgNoProfile));
        return false;
    }
    if (fill.failed) {
        return false;  // memory ran out: a block with a field missing is not sent
    }

    const int32_t code = NdisConnect(&params, ConnectProgressCallback);
    // Wiped here, at once, and not only when the scope ends: the refusal
    // report below asks the host for texts and calls its listeners, and the
    // credentials are not to stay in memory while host code runs.
    WipeMemory(&params, sizeof(params));
    if (code == 0) {
        return true;
    }
    BroadcastMessage(ConnectErrorText(code));
    BroadcastStatus(
        NewStatusSet(keptName, code == LibraryError::kRefused ? kStatusRefused : kStatusNotConnected).get());
    return false;
}

void CoreService::ReportConnectProgress(int32_t progress, int32_t error) {
    if (error != 0) {
        // The record set goes out before the message here.
        BroadcastStatus(NewStatusSet(L"", kStatusSetupFailed).get());
        BroadcastMessage(ConnectErrorText(error));
    } else if (progress == 1) {
        BroadcastStatus(NewStatusSetOfKeptName(kStatusConnected).get());
    }
}

GUARDED void CALLBACK ConnectProgressCallback(uint32_t, int32_t progress, int32_t error) {
    try {
        ServiceUse use;
        if (use.get() != nullptr) {
            use.get()->ReportConnectProgress(progress, error);
        }
    }
    GUARD_PASSES_FORCED_END
    catch (...) {
        // Nothing may reach the library: the report is lost.
    }
}
