// A shared object with a DllMain and the Linux DLL entry, built twice: its
// attach succeeds, or fails (PROBE_ATTACH_RESULT). It records what its DllMain
// was called with.

#include <windows.h>

#define PROBE_API extern "C" __attribute__((visibility("default")))

namespace {
int g_attachCalls = 0;
HMODULE g_attachModule = nullptr;
bool* g_detached = nullptr;
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        ++g_attachCalls;
        g_attachModule = instance;
        return PROBE_ATTACH_RESULT;
    }
    if (reason == DLL_PROCESS_DETACH && g_detached != nullptr) {
        *g_detached = true;
    }
    return TRUE;
}

PROBE_API int ProbeAttachCalls() {
    return g_attachCalls;
}
PROBE_API HMODULE ProbeAttachModule() {
    return g_attachModule;
}
// The detach, if it comes, sets *flag.
PROBE_API void ProbeOnDetach(bool* flag) {
    g_detached = flag;
}
