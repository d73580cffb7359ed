// A host with services of its own: a profile manager and a locale manager
// (HostServices.h). It loads the module, connects with the profile "Internet",
// waits for the outcome, lists the data devices, disconnects and lets the
// module go.
//   profile-host [--library PATH] [PROFILE-TEXT1]
// The host loads the connection library before the module, so that the
// module uses it (it needs a libNDISAPI.so, and one already loaded under that
// name is the one it gets): the package's simulator, or with --library
// another, such as lib/dialbridge/networkmanager/libNDISAPI.so. The simulator
// names no data device and reports nothing until it is told to through its
// control calls, which the host then makes (SimulatorScript.cpp).
// PROFILE-TEXT1 is the profile's first text: for NetworkManager, the
// connection's id or UUID.
// Exit status 0 when the connection was made and ended, 1 otherwise.
#include <BasePlugin.h>
#include <NetConnect.h>
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "HostServices.h"
#include "SimulatorScript.h"

namespace {

std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; text != nullptr && *text != L'\0'; ++text) {
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    }
    return out;
}

// Prints every report and remembers the last status, for the main thread to
// wait on. Called on the thread that reports; the set and the text are lent.
class Listener final : public INetConnectEvent {
public:
    void OnConnectStatus(INetConnectStatus* status) override {
        for (bool more = status->MoveFirst(); more; more = status->MoveNext()) {
            std::printf("status \"%s\" on \"%s\": %d\n", Narrow(status->GetConnectName()).c_str(),
                        Narrow(status->GetDeviceName()).c_str(), status->GetStatus());
            std::lock_guard lock(mutex_);
            last_ = status->GetStatus();
            ++reports_;
            changed_.notify_all();
        }
        std::fflush(stdout);
    }
    void OnMessage(const wchar_t* text) override {
        std::printf("message \"%s\"\n", Narrow(text).c_str());
        std::fflush(stdout);
    }

    // Waits for a report after the first `seen` ones; its status, or -1 when
    // none came in time.
    int WaitAfter(int seen, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return reports_ > seen; }) ? last_ : -1;
    }
    int Reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int reports_ = 0;
    int last_ = -1;
};

constexpr std::chrono::seconds kWait{20};

// Connects, reports the outcome, lists the devices and disconnects; true when
// the connection was made.
bool Session(INDISService& service, Listener& listener) {
    int seen = listener.Reports();
    if (!service.Connect(L"Internet")) {
        std::printf("Connect -> false\n");
        return false;
    }
    const int outcome = listener.WaitAfter(seen, kWait);
    if (outcome != 1) {
        std::printf("not connected (%d)\n", outcome);
        return false;
    }
    // The status query asks the library's state (the simulator's stays 0
    // unless it is told otherwise).
    if (INetConnectStatus* status = service.GetConnectStatus()) {
        std::printf("GetConnectStatus: %d\n", status->MoveFirst() ? status->GetStatus() : -1);
        status->Release();
    } else {
        std::printf("GetConnectStatus: no record\n");
    }
    if (INetConnectDeviceList* devices = service.GetDeviceList()) {
        for (bool more = devices->MoveFirst(); more; more = devices->MoveNext()) {
            std::printf("device \"%s\" (%s)\n", Narrow(devices->GetDeviceName()).c_str(),
                        Narrow(devices->GetConnectTypeName()).c_str());
        }
        devices->Release();
    }
    seen = listener.Reports();
    service.Disconnect(0);
    return listener.WaitAfter(seen, kWait) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* library = DIALBRIDGE_SIMULATOR_PATH;
    std::wstring text1 = L"Internet";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
            library = argv[++i];
        } else {
            text1.assign(argv[i], argv[i] + std::strlen(argv[i]));
        }
    }
    // Stays loaded for the life of the process, under the module.
    void* connectionLibrary = dlopen(library, RTLD_NOW | RTLD_GLOBAL);
    if (connectionLibrary == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", library, dlerror());
        return 1;
    }
    if (ScriptSimulator(connectionLibrary)) {
        std::printf("library: the simulator, with one data device\n");
    }

    Host host;
    ProfileEntry internet;
    internet.texts[0] = text1;
    internet.texts[1] = L"user";
    internet.texts[2] = L"secret";
    host.profiles.Add(L"Internet", internet);

    void* module = dlopen(DIALBRIDGE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    void* symbol = module != nullptr ? dlsym(module, kCreatePluginSymbol) : nullptr;
    CreatePluginFn createPlugin = nullptr;
    std::memcpy(&createPlugin, &symbol, sizeof(createPlugin));
    IBasePlugin* plugin = createPlugin != nullptr ? createPlugin() : nullptr;
    if (plugin == nullptr) {
        std::fprintf(stderr, "no plug-in from %s: %s\n", DIALBRIDGE_MODULE_PATH, module ? "none made" : dlerror());
        return 1;
    }

    Listener listener;
    plugin->SetHost(&host);
    IBaseInterface* face = nullptr;
    INDISService* service = nullptr;
    if (plugin->Initialize() && plugin->GetInterface(kInterfaceNDISService, &face)) {
        service = dynamic_cast<INDISService*>(face);
    }
    bool connected = false;
    if (service != nullptr) {
        service->AddEventSink(&listener);
        connected = Session(*service, listener);
        service->RemoveEventSink(&listener);
    }
    // Stops the module's worker, then ends the plug-in and its service.
    dynamic_cast<IDestroyEvent*>(plugin)->OnDestroy();
    plugin->Release();
    dlclose(module);
    std::printf("%s\n", connected ? "done: connected and disconnected" : "done: no connection");
    return connected ? 0 : 1;
}
