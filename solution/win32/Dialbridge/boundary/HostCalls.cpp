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

// The profile's texts, in the order the core takes them.
constexpr ProfileGetter kProfileTexts[] = {
    &INetConnectProfile::GetConnectText1,   &INetConnectProfile::GetConnectText2,
    &INetConnectProfile::GetConnectText3,   &INetConnectProfile::GetConnectText4,
    &INetConnectProfile::GetConnectText5,   &INetConnectProfile::GetConnectText6,
    &INetConnectProfile::GetConnectText7,   &INetConnectProfile::GetConnectText8,
    &INetConnectProfile::GetConnectOption1, &INetConnectProfile::GetConnectOption2,
};
static_assert(sizeof(kProfileTexts) / sizeof(kProfileTexts[0]) == CORE_PROFILE_TEXTS);

IPluginHost* LinkedHost(void* context) noexcept {
    return static_cast<HostLink*>(context)->Host();
}

GUARDED const wchar_t* ReadProfileText(INetConnectProfile* profile, ProfileGetter getter) WAIST_NOEXCEPT {
    try {
        return (profile->*getter)();
    }
    GUARD_PASSES_FORCED_END
    catch (...) {
        return nullptr;
    }
}

void LoadText(void* context, const wchar_t* id, uint32_t value, CoreTextSink* out) WAIST_NOEXCEPT {
    LoadLocaleText(id, kModuleNameWide, LinkedHost(context), value, out);
}

GUARDED WaistResult ReadProfile(void* context, const wchar_t* name, CoreTextSink* out) WAIST_NOEXCEPT {
    auto* manager = LookupHostService<INetConnectProfileMgr>(HostService::kProfileMgrId, HostService::kProfileMgrNumber,
                                                             LinkedHost(context));
    if (manager == nullptr) {
        return WAIST_NOT_DONE;
    }
    INetConnectProfile* profile = nullptr;
    {
        ReleaseOnExit<INetConnectProfileMgr> releaseManager(manager);
        try {
            profile = manager->GetProfile(name, 0);
        }
        GUARD_PASSES_FORCED_END
        catch (...) {
            profile = nullptr;
        }
    }
    if (profile == nullptr) {
        return WAIST_NOT_DONE;
    }
    ReleaseOnExit<INetConnectProfile> releaseProfile(profile);
    bool valid = false;
    try {
        valid = profile->IsValid();
    }
    GUARD_PASSES_FORCED_END
    catch (...) {
        valid = false;
    }
    if (!valid) {
        return WAIST_NOT_DONE;
    }
    const wchar_t* texts[CORE_PROFILE_TEXTS];
    for (uint32_t i = 0; i < CORE_PROFILE_TEXTS; ++i) {
        texts[i] = ReadProfileText(profile, kProfileTexts[i]);
    }
    CoreReceiveTexts(out, texts, CORE_PROFILE_TEXTS);
    return WAIST_DONE;
}

// The trace service is looked up directly, without a cast, and is not
// released: the host keeps it for the life of the process.
GUARDED void WriteTrace(void* context, int32_t level, const char* line) WAIST_NOEXCEPT {
    IPluginHost* host = LinkedHost(context);
    if (host == nullptr) {
        return;
    }
    try {
        IBaseInterface* out = nullptr;
        host->QueryService(HostService::kTraceId, HostService::kTraceNumber, &out);
        if (out == nullptr) {
            return;
        }
        static_cast<ITraceService*>(out)->WriteTrace(level, kModuleName, kTraceFile, kTraceLine, line);
    }
    GUARD_PASSES_FORCED_END
    catch (...) {
    }
}

// Calls `call` on each listener in its own guard, so that one that throws
// misses only its own call. Its trace line is written at once, so that it
// stands before the next listener's call.
template <class Call>
GUARDED void CallEachListener(void* context, void* const* listeners, uint32_t count, const char* traceLine,
                              Call call) WAIST_NOEXCEPT {
    for (uint32_t i = 0; i < count; ++i) {
        try {
            call(static_cast<INetConnectEvent*>(listeners[i]));
        }
        GUARD_PASSES_FORCED_END
        catch (...) {
            WriteTrace(context, 1, traceLine);
        }
    }
}

// The listeners get a face of the set lent for their call; the cursor is
// the set's, so a broadcast's batches share it as its listeners do.
GUARDED void DeliverStatus(void* context, void* const* listeners, uint32_t count, CoreRecordSet* set) WAIST_NOEXCEPT {
    CNDISConnectStatusImpl face(set, false);
    INetConnectStatus* status = &face;
    CallEachListener(context, listeners, count, "CNDISServiceImpl::BroadcastStatus listener exception!",
                     [status](INetConnectEvent* listener) { listener->OnConnectStatus(status); });
}

GUARDED void DeliverMessage(void* context, void* const* listeners, uint32_t count, const wchar_t* text) WAIST_NOEXCEPT {
    CallEachListener(context, listeners, count, "CNDISServiceImpl::BroadcastMessage listener exception!",
                     [text](INetConnectEvent* listener) { listener->OnMessage(text); });
}

}  // namespace

HostCalls MakeHostCalls(HostLink* link) noexcept {
    return HostCalls{link, &LoadText, &ReadProfile, &DeliverStatus, &DeliverMessage, &WriteTrace};
}

GUARDED void LoadLocaleText(const wchar_t* id, const wchar_t* module, IPluginHost* host, uint32_t value,
                            CoreTextSink* out) WAIST_NOEXCEPT {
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
    GUARD_PASSES_FORCED_END
    catch (...) {
        text = nullptr;
    }
    if (text != nullptr) {
        CoreReceiveTexts(out, &text, 1);
    }
}
