// Every call from the module into host objects that the core asks for:
// locale texts, the profile, the listeners and trace lines, each in its guard.
#include "HostCalls.h"

#include <LocaleMgr.h>
#include <NetConnect.h>
#include <TraceService.h>

#include "HostServices.h"
#include "NDISConnectStatusImpl.h"

namespace {

using ProfileGetter = const wchar_t* (INetConnectProfile::*)();

struct ProfileText {
    CoreProfileField field;
    ProfileGetter getter;
};

// The profile's texts, in the order they are read.
constexpr ProfileText kProfileTexts[] = {
    {kProfileText1, &INetConnectProfile::GetConnectText1},
    {kProfileText2, &INetConnectProfile::GetConnectText2},
    {kProfileText3, &INetConnectProfile::GetConnectText3},
    {kProfileText4, &INetConnectProfile::GetConnectText4},
    {kProfileText5, &INetConnectProfile::GetConnectText5},
    {kProfileText6, &INetConnectProfile::GetConnectText6},
    {kProfileText7, &INetConnectProfile::GetConnectText7},
    {kProfileText8, &INetConnectProfile::GetConnectText8},
    {kProfileOption1, &INetConnectProfile::GetConnectOption1},
    {kProfileOption2, &INetConnectProfile::GetConnectOption2},
};
static_assert(sizeof(kProfileTexts) / sizeof(kProfileTexts[0]) == kProfileFieldCount);

HOST_CALL_GUARDED const wchar_t* ReadProfileText(INetConnectProfile* profile, ProfileGetter getter) WAIST_NOEXCEPT {
    try {
        return (profile->*getter)();
    }
    HOST_CALL_PASSES_FORCED_END
    catch (...) {
        return nullptr;
    }
}

void LoadText(void*, const wchar_t* id, const wchar_t* module, uint32_t value, CoreText* out) WAIST_NOEXCEPT {
    LoadLocaleText(id, module, ProcessHost(), value, out);
}

HOST_CALL_GUARDED bool ReadProfile(void*, const wchar_t* name, CoreProfileFill* fill) WAIST_NOEXCEPT {
    auto* manager = LookupHostService<INetConnectProfileMgr>(HostService::kProfileMgrId, HostService::kProfileMgrNumber,
                                                             ProcessHost());
    if (manager == nullptr) {
        return false;
    }
    INetConnectProfile* profile = nullptr;
    {
        ReleaseOnExit<INetConnectProfileMgr> releaseManager(manager);
        try {
            profile = manager->GetProfile(name, 0);
        }
        HOST_CALL_PASSES_FORCED_END
        catch (...) {
            profile = nullptr;
        }
    }
    if (profile == nullptr) {
        return false;
    }
    ReleaseOnExit<INetConnectProfile> releaseProfile(profile);
    bool valid = false;
    try {
        valid = profile->IsValid();
    }
    HOST_CALL_PASSES_FORCED_END
    catch (...) {
        valid = false;
    }
    if (!valid) {
        return false;
    }
    for (const ProfileText& text : kProfileTexts) {
        CoreProfileFillText(fill, text.field, ReadProfileText(profile, text.getter));
    }
    return true;
}

void* PlaceStatus(void*, CoreStatusSet* set) WAIST_NOEXCEPT {
    INetConnectStatus* face = CNDISConnectStatusImpl::Place(set);
    return face;
}

HOST_CALL_GUARDED void ReleaseStatus(void*, void* statusFace) WAIST_NOEXCEPT {
    try {
        static_cast<INetConnectStatus*>(statusFace)->Release();
    }
    HOST_CALL_PASSES_FORCED_END
    catch (...) {
    }
}

// The trace service is looked up directly, without a cast, and is not
// released: the host keeps it for the life of the process.
HOST_CALL_GUARDED void WriteTrace(void*, int32_t level, const char* line) WAIST_NOEXCEPT {
    IPluginHost* host = ProcessHost();
    if (host == nullptr) {
        return;
    }
    try {
        IBaseInterface* out = nullptr;
        host->QueryService(HostService::kTraceId, HostService::kTraceNumber, &out);
        if (out == nullptr) {
            return;
        }
        static_cast<ITraceService*>(out)->WriteTrace(level, CoreModuleName(), kTraceFile, kTraceLine, line);
    }
    HOST_CALL_PASSES_FORCED_END
    catch (...) {
    }
}

// Calls `call` on each listener in its own guard, so that one that throws
// misses only its own call. Its trace line is written at once, so that it
// stands before the next listener's call.
template <class Call>
HOST_CALL_GUARDED void CallEachListener(void* const* listeners, uint32_t count, const char* traceLine,
                                        Call call) WAIST_NOEXCEPT {
    for (uint32_t i = 0; i < count; ++i) {
        try {
            call(static_cast<INetConnectEvent*>(listeners[i]));
        }
        HOST_CALL_PASSES_FORCED_END
        catch (...) {
            WriteTrace(nullptr, 1, traceLine);
        }
    }
}

HOST_CALL_GUARDED void DeliverStatus(void*, void* const* listeners, uint32_t count, void* statusFace) WAIST_NOEXCEPT {
    auto* status = static_cast<INetConnectStatus*>(statusFace);
    CallEachListener(listeners, count, "CNDISServiceImpl::BroadcastStatus listener exception!",
                     [status](INetConnectEvent* listener) { listener->OnConnectStatus(status); });
}

HOST_CALL_GUARDED void DeliverMessage(void*, void* const* listeners, uint32_t count,
                                      const wchar_t* text) WAIST_NOEXCEPT {
    CallEachListener(listeners, count, "CNDISServiceImpl::BroadcastMessage listener exception!",
                     [text](INetConnectEvent* listener) { listener->OnMessage(text); });
}

}  // namespace

HostCalls MakeHostCalls(void* context) noexcept {
    return HostCalls{context,        &LoadText,      &ReadProfile,    &PlaceStatus,
                     &ReleaseStatus, &DeliverStatus, &DeliverMessage, &WriteTrace};
}

HOST_CALL_GUARDED void LoadLocaleText(const wchar_t* id, const wchar_t* module, IPluginHost* host, uint32_t value,
                                      CoreText* out) WAIST_NOEXCEPT {
    auto* locale = LookupHostService<ILocaleMgrService>(HostService::kLocaleMgrId, HostService::kLocaleMgrNumber, host);
    if (locale == nullptr) {
        return;
    }
    // The text belongs to the manager: it is copied before the manager is
    // released, and the manager is released whatever GetString gave.
    ReleaseOnExit<ILocaleMgrService> release(locale);
    const wchar_t* text = nullptr;
    try {
        text = locale->GetString(id, module, value);
    }
    HOST_CALL_PASSES_FORCED_END
    catch (...) {
        text = nullptr;
    }
    CoreTextAssign(out, text);
}
