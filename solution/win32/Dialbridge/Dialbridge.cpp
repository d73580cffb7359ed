// The module's one export, CreatePlugin.
#include <BasePlugin.h>

#include "DialbridgeImpl.h"
#include "ModuleGlobals.h"

CDialbridgeImpl* g_pPlugin = nullptr;

PLUGIN_EXPORT IBasePlugin* CreatePlugin() {
    // A null from Make leaves the pointer null, so the next call tries again.
    if (g_pPlugin == nullptr) {
        g_pPlugin = CDialbridgeImpl::Make();
    }
    IBasePlugin* face = g_pPlugin;
    return face;
}
