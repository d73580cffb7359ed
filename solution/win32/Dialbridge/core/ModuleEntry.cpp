// The DLL entry: the module registers as an MFC extension module, with the
// MFC stand-in linked into it (not the host's MFC).
#include <afxdllx.h>
#include <windows.h>

namespace {
AFX_EXTENSION_MODULE g_dialbridgeModule = {};
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        if (!AfxInitExtensionModule(g_dialbridgeModule, instance)) {
            return FALSE;
        }
        try {
            // Joins the extension-module chain of the MFC stand-in linked into
            // this module (not the host's); the chain owns it until the detach.
            new CDynLinkLibrary(g_dialbridgeModule);
        } catch (...) {
            AfxTermExtensionModule(g_dialbridgeModule);
            return FALSE;
        }
    } else if (reason == DLL_PROCESS_DETACH) {
        AfxTermExtensionModule(g_dialbridgeModule);
    }
    return TRUE;
}
