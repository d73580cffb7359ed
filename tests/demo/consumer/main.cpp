// The smallest host: load the module by the path the package gives, make
// the plug-in, read its name and version, release it, unload the module.
#include <BasePlugin.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

int main() {
    void* module = dlopen(DIALBRIDGE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", DIALBRIDGE_MODULE_PATH, dlerror());
        return 1;
    }
    void* symbol = dlsym(module, kCreatePluginSymbol);
    if (symbol == nullptr) {
        std::fprintf(stderr, "no %s in %s\n", kCreatePluginSymbol, DIALBRIDGE_MODULE_PATH);
        dlclose(module);
        return 1;
    }
    CreatePluginFn createPlugin = nullptr;
    std::memcpy(&createPlugin, &symbol, sizeof(createPlugin));

    IBasePlugin* plugin = createPlugin();
    if (plugin == nullptr) {
        std::fprintf(stderr, "CreatePlugin gave no plug-in\n");
        dlclose(module);
        return 1;
    }
    std::printf("plug-in %s, version %u\n", plugin->GetPluginName(), plugin->GetPluginVersion());
    plugin->Release();
    dlclose(module);
    return 0;
}
