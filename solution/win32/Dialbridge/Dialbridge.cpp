// The module's entry points: the DLL entry, which registers the module as an
// MFC extension module (with the MFC stand-in linked into it), and the one
// export, CreatePlugin.
#include <BasePlugin.h>
#include <afxdllx.h>
#include <windows.h>

#include "DialbridgeImpl.h"
#include "ModuleGlobals.h"

CDialbridgeImpl* g_pPlugin = nullptr;
IPluginHost* g_pPluginHost = nullptr;
const char* g_pszModuleName = nullptr;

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

PLUGIN_EXPORT IBasePlugin* CreatePlugin() {
    try {
        if (g_pPlugin == nullptr) {
            g_pPlugin = new CDialbridgeImpl();
        }
        IBasePlugin* face = g_pPlugin;
        return face;
    } catch (...) {
        return nullptr;
    }
}
