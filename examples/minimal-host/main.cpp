// The smallest complete host: loads the module from the path its package
// gives, hands it a host object that offers no services, makes one connect
// attempt and lets the module go. On Windows, LoadLibraryW and
// GetProcAddress take the place of dlopen and dlsym.
#include <BasePlugin.h>
#include <NetConnect.h>
#include <PluginHost.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

// Plug-ins call only QueryService; the other slots keep the host's table.
// A host without services works: Connect then answers false (no profile).
class Host final : public IPluginHost {
public:
    void Release() override {}
    int32_t GetLastError() override { return 0; }
    int32_t HostOperation03() override { return 0; }
    int32_t HostOperation04() override { return 0; }
    int32_t HostOperation05() override { return 0; }
    int32_t HostOperation06() override { return 0; }
    int32_t HostOperation07() override { return 0; }
    int32_t HostOperation08() override { return 0; }
    int32_t HostOperation09() override { return 0; }
    int32_t HostOperation10() override { return 0; }
    int32_t HostOperation11() override { return 0; }
    int32_t HostOperation12() override { return 0; }
    int32_t HostOperation13() override { return 0; }
    int32_t HostOperation14() override { return 0; }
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
            std::printf("status %d\n", status->GetStatus());
        }
    }
    void OnMessage(const wchar_t* text) override { std::printf("message \"%ls\"\n", text); }
};

int main() {
    void* module = dlopen(DIALBRIDGE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    void* symbol = module != nullptr ? dlsym(module, kCreatePluginSymbol) : nullptr;
    CreatePluginFn createPlugin = nullptr;
    std::memcpy(&createPlugin, &symbol, sizeof(createPlugin));
    IBasePlugin* plugin = createPlugin != nullptr ? createPlugin() : nullptr;
    if (plugin == nullptr) {
        const char* why = dlerror();
        std::fprintf(stderr, "no plug-in from %s: %s\n", DIALBRIDGE_MODULE_PATH, why != nullptr ? why : "none made");
        return 1;
    }
    std::printf("plug-in %s, version %u\n", plugin->GetPluginName(), plugin->GetPluginVersion());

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
    dlclose(module);
    return service != nullptr ? 0 : 1;
}
