// The module's one export, CreatePlugin.
#include <BasePlugin.h>

#include "DialbridgeImpl.h"
#include "ModuleGlobals.h"

// A build that names its exports in a module-definition file (the linker
// that joins a Microsoft-ABI boundary layer to the core rejects the export
// directive such an object would carry) defines DIALBRIDGE_EXPORTS_BY_DEF_FILE;
// every other build exports through the framework's macro.
#if defined(DIALBRIDGE_EXPORTS_BY_DEF_FILE)
#define DIALBRIDGE_CREATE_PLUGIN_EXPORT extern "C"
#else
#define DIALBRIDGE_CREATE_PLUGIN_EXPORT PLUGIN_EXPORT
#endif

CDialbridgeImpl* g_pPlugin = nullptr;
HostLink g_hostLink;

DIALBRIDGE_CREATE_PLUGIN_EXPORT IBasePlugin* CreatePlugin() {
    if (g_pPlugin == nullptr) {
        g_pPlugin = CDialbridgeImpl::Make();
    }
    IBasePlugin* face = g_pPlugin;
    return face;
}
