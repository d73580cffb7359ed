// The DLL entry: the module joins the host's MFC chain as an extension module.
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
            // Joins the host's chain; the chain owns it until the detach.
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
