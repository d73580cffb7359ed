// The smallest complete host: loads the module from the path its package
// gives, hands it a host object that offers no services, makes one connect
// attempt and lets the module go. The same file builds on Linux and on
// Windows (with Microsoft's compiler or mingw-w64): only the three calls
// that load the module, find its export and unload it differ.
#include <BasePlugin.h>
#include <HostDefaults.h>
#include <NetConnect.h>
#include <PluginHost.h>

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

using Module = HMODULE;
Module OpenModule(const char* path) {
    return LoadLibraryA(path);
}
void* FindExport(Module module, const char* name) {
    void* symbol = nullptr;
    const FARPROC found = GetProcAddress(module, name);
    std::memcpy(&symbol, &found, sizeof(symbol));
    return symbol;
}
void CloseModule(Module module) {
    FreeLibrary(module);
}
void SayWhyNotLoaded(const char* path) {
    std::fprintf(stderr, "no plug-in from %s: Windows error %lu\n", path, GetLastError());
}
#else
#include <dlfcn.h>

using Module = void*;
Module OpenModule(const char* path) {
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
void* FindExport(Module module, const char* name) {
    return dlsym(module, name);
}
void CloseModule(Module module) {
    dlclose(module);
}
void SayWhyNotLoaded(const char* path) {
    const char* why = dlerror();
    std::fprintf(stderr, "no plug-in from %s: %s\n", path, why != nullptr ? why : "none made");
}
#endif

// Plug-ins call only QueryService; PluginHostDefaults answers the other
// slots of the host's table. A host without services works: Connect then
// answers false (no profile).
class Host final : public PluginHostDefaults {
public:
    void Release() override {}
    int32_t GetLastError() override { return 0; }
    int32_t QueryService(const char*, uint32_t, IBaseInterface** out) override {
        *out = nullptr;  // no such service
        return 0;
    }
};

// Called on the thread that reports; the set and the text are lent.
class Listener final : public INetConnectEvent {
public:
    void OnConnectStatus(INetConnectStatus* status) override {
        for (bool more = status->MoveFirst(); more; more = status->MoveNext()) {
            std::printf("status %d\n", static_cast<int>(status->GetStatus()));
        }
    }
    void OnMessage(const wchar_t* text) override { std::printf("message \"%ls\"\n", text); }
};

int main() {
    Module module = OpenModule(DIALBRIDGE_MODULE_PATH);
    void* symbol = module != nullptr ? FindExport(module, kCreatePluginSymbol) : nullptr;
    CreatePluginFn createPlugin = nullptr;
    std::memcpy(&createPlugin, &symbol, sizeof(createPlugin));
    IBasePlugin* plugin = createPlugin != nullptr ? createPlugin() : nullptr;
    if (plugin == nullptr) {
        SayWhyNotLoaded(DIALBRIDGE_MODULE_PATH);
        return 1;
    }
    std::printf("plug-in %s, version %u\n", plugin->GetPluginName(), static_cast<unsigned>(plugin->GetPluginVersion()));

    Host host;
    Listener listener;
    plugin->SetHost(&host);
    IBaseInterface* face = nullptr;
    INDISService* service = nullptr;
    if (plugin->Initialize() && plugin->GetInterface(kInterfaceNDISService, &face)) {
        service = dynamic_cast<INDISService*>(face);
    }
    if (service != nullptr) {
        service->AddEventSink(&listener);
        std::printf("Connect -> %s\n", service->Connect(L"Internet") ? "true" : "false");
        service->RemoveEventSink(&listener);
    }
    dynamic_cast<IDestroyEvent*>(plugin)->OnDestroy();
    plugin->Release();  // nothing of the module runs after this
    CloseModule(module);
    return service != nullptr ? 0 : 1;
}
