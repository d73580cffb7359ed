// A host with services of its own: a profile manager and a locale manager
// (HostServices.h). It loads the module, connects with the profile "Internet",
// waits for the outcome, lists the data devices, disconnects and lets the
// module go. Linux and Windows alike (Platform.h holds what differs).
//   profile-host [--library PATH] [--] [PROFILE-TEXT1]
//   profile-host --help
// The host loads the connection library before the module, so that the
// module uses it (it needs a libNDISAPI.so or NDISAPI.dll, and one already
// loaded under that name is the one it gets): the package's simulator, or
// with --library another, such as lib/dialbridge/networkmanager/libNDISAPI.so.
// The simulator names no data device and reports nothing until it is told
// to through its control calls, which the host then makes
// (SimulatorScript.cpp). PROFILE-TEXT1 is the profile's first text, the
// connection's name (default "Internet").
// Exit status 0 when the connection was made and ended, 1 otherwise, 2 for
// a bad command line.
#include <BasePlugin.h>
#include <NetConnect.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "HostServices.h"
#include "Platform.h"
#include "SimulatorScript.h"

namespace {

constexpr uint32_t kWaitMs = 20000;

// A wide text as printable ASCII, cut to fit; "?" for anything else.
class Narrow {
public:
    explicit Narrow(const wchar_t* text) {
        int i = 0;
        for (; text != nullptr && text[i] != L'\0' && i < kLength - 1; ++i) {
            text_[i] = text[i] >= 0x20 && text[i] < 0x7f ? static_cast<char>(text[i]) : '?';
        }
        text_[i] = '\0';
    }
    const char* c_str() const { return text_; }

private:
    static constexpr int kLength = 256;
    char text_[kLength];
};

// Prints every report and counts the statuses, for the main thread to wait
// on. Called on the thread that reports; the set and the text are lent.
class Listener final : public INetConnectEvent {
public:
    platform::Reports statuses;

    void OnConnectStatus(INetConnectStatus* status) override {
        for (bool more = status->MoveFirst(); more; more = status->MoveNext()) {
            std::printf("status \"%s\" on \"%s\": %d\n", Narrow(status->GetConnectName()).c_str(),
                        Narrow(status->GetDeviceName()).c_str(), static_cast<int>(status->GetStatus()));
            statuses.Add(status->GetStatus());
        }
        std::fflush(stdout);
    }
    void OnMessage(const wchar_t* text) override {
        std::printf("message \"%s\"\n", Narrow(text).c_str());
        std::fflush(stdout);
    }
};

// Connects, reports the outcome, lists the devices and disconnects; true when
// the connection was made and ended.
bool Session(INDISService& service, Listener& listener) {
    int seen = listener.statuses.Count();
    if (!service.Connect(L"Internet")) {
        std::printf("Connect -> false\n");
        return false;
    }
    const int32_t outcome = listener.statuses.WaitAfter(seen, kWaitMs);
    if (outcome != 1) {
        std::printf("not connected (%d)\n", static_cast<int>(outcome));
        return false;
    }
    // The status query asks the library's state (the simulator's stays 0
    // unless it is told otherwise).
    if (INetConnectStatus* status = service.GetConnectStatus()) {
        std::printf("GetConnectStatus: %d\n", status->MoveFirst() ? static_cast<int>(status->GetStatus()) : -1);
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
    seen = listener.statuses.Count();
    service.Disconnect(0);
    return listener.statuses.WaitAfter(seen, kWaitMs) == 0;
}

void PrintUsage(FILE* to) {
    std::fprintf(to,
                 "usage: profile-host [--library PATH] [--] [PROFILE-TEXT1]\n"
                 "  Connects with the profile \"Internet\" through the connection library, lists\n"
                 "  the data devices and disconnects.\n"
                 "  --library PATH  the connection library to load before the module\n"
                 "                  (default: the package's simulator, %s)\n"
                 "  PROFILE-TEXT1   the profile's first text, the connection's name\n"
                 "                  (default \"Internet\")\n"
                 "  --help          this text\n"
                 "Exit status: 0 connected and disconnected, 1 not, 2 a bad command line.\n",
                 DIALBRIDGE_SIMULATOR_PATH);
}

}  // namespace

int main(int argc, char** argv) {
    const char* library = DIALBRIDGE_SIMULATOR_PATH;
    const char* text1 = "Internet";
    bool optionsEnded = false;
    bool text1Given = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!optionsEnded && std::strcmp(arg, "--help") == 0) {
            PrintUsage(stdout);
            return 0;
        }
        if (!optionsEnded && std::strcmp(arg, "--library") == 0 && i + 1 < argc) {
            library = argv[++i];
        } else if (!optionsEnded && std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
        } else if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') {
            std::fprintf(stderr, "profile-host: unknown option %s%s\n", arg,
                         std::strcmp(arg, "--library") == 0 ? " (it needs a PATH)" : "");
            PrintUsage(stderr);
            return 2;
        } else if (text1Given) {
            std::fprintf(stderr, "profile-host: one PROFILE-TEXT1 only, not also %s\n", arg);
            PrintUsage(stderr);
            return 2;
        } else {
            text1 = arg;
            text1Given = true;
        }
    }

    // Stays loaded for the life of the process, under the module.
    const platform::Library connectionLibrary = platform::OpenLibrary(library);
    if (connectionLibrary == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", library, platform::LastError());
        return 1;
    }
    if (ScriptSimulator(connectionLibrary)) {
        std::printf("library: the simulator, with one data device\n");
    }

    // The profile's first text as a wide text (ASCII; anything else "?").
    wchar_t name[256];
    size_t length = 0;
    for (; text1[length] != '\0' && length < sizeof(name) / sizeof(name[0]) - 1; ++length) {
        const unsigned char c = static_cast<unsigned char>(text1[length]);
        name[length] = c < 0x80 ? static_cast<wchar_t>(c) : L'?';
    }
    name[length] = L'\0';

    Host host;
    Profile internet;
    internet.texts[0] = name;       // the connection's name
    internet.texts[1] = L"user";    // the user name
    internet.texts[2] = L"secret";  // the password
    internet.texts[3] = L"";        // no SIM PIN
    internet.texts[4] = L"*99#";    // the number to dial
    internet.texts[5] = L"";        // the access point: the provider's
    internet.option1 = true;        // roaming allowed
    internet.option2 = false;       // the line not watched
    host.profiles.Add(L"Internet", internet);

    const platform::Library module = platform::OpenLibrary(DIALBRIDGE_MODULE_PATH);
    void* symbol = module != nullptr ? platform::FindFunction(module, kCreatePluginSymbol) : nullptr;
    CreatePluginFn createPlugin = nullptr;
    std::memcpy(&createPlugin, &symbol, sizeof(createPlugin));
    IBasePlugin* plugin = createPlugin != nullptr ? createPlugin() : nullptr;
    if (plugin == nullptr) {
        std::fprintf(stderr, "no plug-in from %s: %s\n", DIALBRIDGE_MODULE_PATH,
                     symbol == nullptr ? platform::LastError() : "none made");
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
    platform::CloseLibrary(module);
    std::printf("%s\n", connected ? "done: connected and disconnected" : "done: no connection");
    return connected ? 0 : 1;
}
