#include <cstring>
#include <string>

#include "ConnectParams.h"
#include "HostServices.h"
#include "ModuleGlobals.h"
#include "NDISAPI.h"
#include "NDISServiceImpl.h"
#include "TextConversion.h"
#include "UserMessages.h"

namespace {

// The device search stops here at the latest, as the device list does: a
// library that never gives an empty name must not hang Connect.
constexpr int32_t kDeviceIndexLimit = 65535;

std::string CopyDeviceName(int32_t index) {
    const char* name = NdisGetDeviceName(index);
    return std::string(name != nullptr ? name : "");
}

// Chooses the data device: the first device whose name contains "VORTAN" is
// selected; otherwise the library's own choice stands. False when the library
// names no device at all.
bool ChooseDataDevice() {
    for (int32_t index = 0; index < kDeviceIndexLimit; ++index) {
        const std::string name = CopyDeviceName(index);
        if (name.empty()) {
            break;
        }
        if (name.find("VORTAN") != std::string::npos) {
            NdisSelectDevice(name.c_str());
            return true;
        }
    }
    return !CopyDeviceName(0).empty();
}

}  // namespace

void CNDISServiceImpl::EnsureLibraryInUse() {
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

bool CNDISServiceImpl::Connect(const wchar_t* name) {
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
    WipeOnExit wipeParams(&params, sizeof(params));

    auto* profileMgr = LookupHostService<INetConnectProfileMgr>(HostService::kProfileMgrId,
                                                                HostService::kProfileMgrNumber, g_pPluginHost);
    if (profileMgr == nullptr) {
        BroadcastMessage(LoadModuleText(kMsgNoProfile));
        return false;
    }
    INetConnectProfile* profile = nullptr;
    {
        ReleaseOnExit<INetConnectProfileMgr> releaseMgr(profileMgr);
        profile = profileMgr->GetProfile(name, 0);
    }
    bool usable = false;
    {
        ReleaseOnExit<INetConnectProfile> releaseProfile(profile);
        usable = profile != nullptr && profile->IsValid();
        if (usable) {
            FillConnectParams(params, *profile);
        }
    }
    if (!usable) {
        BroadcastMessage(LoadModuleText(kMsgNoProfile));
        return false;
    }

    const int32_t code = NdisConnect(&params, ConnectProgressCallback);
    SecureZeroMemory(&params, sizeof(params));
    if (code == 0) {
        return true;
    }
    BroadcastMessage(GetConnectErrorText(code));
    BroadcastStatusRecord(MakeStatusRecord(keptName, code == 38 ? kStatusRefused38 : kStatusNotConnected));
    return false;
}

void CNDISServiceImpl::ReportConnectProgress(int32_t progress, int32_t error) {
    if (error != 0) {
        // The record set goes out before the message here.
        BroadcastStatusRecord(MakeStatusRecord(std::wstring(), kStatusSetupFailed));
        BroadcastMessage(GetConnectErrorText(error));
    } else if (progress == 1) {
        BroadcastStatusRecord(MakeStatusRecord(GetConnectionName(), kStatusConnected));
    }
}

JTHREAD_FORCED_END_HANDLER void CALLBACK ConnectProgressCallback(uint32_t, int32_t progress, int32_t error) {
    try {
        ServiceUse use;
        if (use.get() != nullptr) {
            use.get()->ReportConnectProgress(progress, error);
        }
    } catch (const JThreadForcedEnd&) {
        throw;
    } catch (...) {
        // Nothing may reach the library: the report is lost.
    }
}
