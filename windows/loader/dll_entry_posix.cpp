// The Linux loader's side of a Windows DLL entry: calls the module's DllMain
// with DLL_PROCESS_ATTACH when the shared object is loaded and with
// DLL_PROCESS_DETACH when it is unloaded (dlclose or process exit).
//
// Built into the module itself. Static objects of one shared object are
// made in link order and destroyed in reverse; the stand-ins that DllMain
// calls make their own state on first use, so the attach does not depend on
// where this file lands in that order. A failed attach cannot fail the load
// here; it is reported on stderr, and the module is then not detached, as
// Windows does not detach a module whose attach failed.

#include <dlfcn.h>

#include <cstdio>

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

// The module's base address, which is its handle as dladdr reports it; null
// if dladdr cannot tell.
HMODULE ThisModule() {
    static const char marker = 0;
    Dl_info info{};
    if (dladdr(&marker, &info) == 0) {
        return nullptr;
    }
    return info.dli_fbase;
}

class DllEntry {
public:
    DllEntry() : module_(ThisModule()) {
        attached_ = DllMain(module_, DLL_PROCESS_ATTACH, nullptr) != FALSE;
        if (!attached_) {
            std::fputs("dll_entry: DllMain(DLL_PROCESS_ATTACH) failed; the module is not initialised\n", stderr);
        }
    }

    ~DllEntry() {
        if (attached_) {
            DllMain(module_, DLL_PROCESS_DETACH, nullptr);
        }
    }

    DllEntry(const DllEntry&) = delete;
    DllEntry& operator=(const DllEntry&) = delete;

private:
    HMODULE module_;
    bool attached_ = false;
};

const DllEntry g_dllEntry;

}  // namespace
