// nm-library-host: the host process of the suites against the real daemons,
// run under an ordinary user's uid (HostProcess in LibraryDriver.h starts
// it). It drives the NetworkManager build of the connection library, or the
// module loaded over it, as it is told on its standard input, one command a
// line, and writes each answer and each report as one line on its standard
// output. Texts are hex-encoded, "-" for an empty one.
//   connect T1 .. T8 OPTIONS       -> connect CODE          (NdisConnect)
//   disconnect | cancel | destroy  -> disconnect CODE, ...  (NdisDisconnect, ...)
//   state                          -> state N               (NdisGetConnState)
//   event                          -> event 0|1             (the registered event set)
//   module T1 .. T8 OPTION1 OPTION2 -> module 0|1           (the module with the profile
//                                                            "Internet" of these texts)
//   module-connect                 -> module-connect 0|1    (INDISService::Connect("Internet"))
//   module-unload                  -> module-unload DLCLOSE
// From other threads, as they come:
//   report PROGRESS ERROR          the library's progress callback
//   message HEX                    the module's listener: a message
//   status N HEX                   the module's listener: a status record, its device name
// It starts with "ready UID", and ends at the end of its input.
#include <BasePlugin.h>
#include <NetConnect.h>
#include <dlfcn.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "NDISAPI.h"
#include "RecordingListener.h"
#include "SampleHost.h"

namespace {

std::mutex g_outputMutex;

void Say(const std::string& line) {
    std::lock_guard lock(g_outputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string Hex(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out.empty() ? "-" : out;
}

std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (const wchar_t c : text) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

void CALLBACK OnProgress(uint32_t, int32_t progress, int32_t error) {
    Say("report " + std::to_string(progress) + " " + std::to_string(error));
}

std::string BinFolder() {
    std::string path(PATH_MAX, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    path.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return path.substr(0, path.find_last_of('/') + 1);
}

// The module from its file beside this program, over the library this
// program links, with a sample host holding the one profile "Internet".
class Module {
public:
    ~Module() { Unload(); }

    bool Load(const ProfileData& profile) {
        module_ = dlopen((BinFolder() + "libDialbridge.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module_ == nullptr) {
            std::fprintf(stderr, "nm-library-host: %s\n", dlerror());
            return false;
        }
        auto create = reinterpret_cast<CreatePluginFn>(dlsym(module_, kCreatePluginSymbol));
        if (create == nullptr || (plugin_ = create()) == nullptr) {
            return false;
        }
        host_.SetDialbridgeMessages();
        host_.SetProfile(L"Internet", profile);
        plugin_->SetHost(host_.Host());
        initialized_ = plugin_->Initialize();
        IBaseInterface* face = nullptr;
        plugin_->GetInterface(kInterfaceNDISService, &face);
        ndis_ = dynamic_cast<INDISService*>(face);
        listener_.SetHook([](const ListenerEvent& event) {
            if (event.kind == ListenerEvent::Kind::Message) {
                Say("message " + Hex(Narrow(event.text)));
                return;
            }
            for (const StatusRecord& record : event.records) {
                Say("status " + std::to_string(record.status) + " " + Hex(Narrow(record.deviceName)));
            }
        });
        listening_ = initialized_ && ndis_ != nullptr && ndis_->AddEventSink(&listener_);
        return listening_;
    }

    bool Connect() { return ndis_ != nullptr && ndis_->Connect(L"Internet"); }

    int Unload() {
        if (listening_) {
            ndis_->RemoveEventSink(&listener_);
            listening_ = false;
        }
        ndis_ = nullptr;
        if (plugin_ != nullptr) {
            if (auto* destroy = dynamic_cast<IDestroyEvent*>(plugin_); initialized_ && destroy != nullptr) {
                destroy->OnDestroy();
            }
            plugin_->Release();
            plugin_ = nullptr;
        }
        int result = 0;
        if (module_ != nullptr) {
            result = dlclose(module_);
            module_ = nullptr;
        }
        return result;
    }

private:
    SampleHost host_;
    RecordingListener listener_;
    void* module_ = nullptr;
    IBasePlugin* plugin_ = nullptr;
    bool initialized_ = false;
    INDISService* ndis_ = nullptr;
    bool listening_ = false;
};

void Copy(char* field, const std::string& text) {
    std::memcpy(field, text.data(), std::min(text.size(), NdisConnectParams::kMaxTextBytes));
}

}  // namespace

int main() {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr || NdisConnectionNotification(event, 2) != 0) {
        std::fprintf(stderr, "nm-library-host: cannot register the event\n");
        return 1;
    }
    Module module;
    Say("ready " + std::to_string(getuid()));
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::vector<std::string> texts;
        for (std::string word; words >> word;) {
            texts.push_back(word);
        }
        if (command == "connect" && texts.size() == 9) {
            NdisConnectParams params{};
            char* fields[] = {params.text1, params.text2, params.text3, params.text4,
                              params.text5, params.text6, params.text7, params.text8};
            for (size_t i = 0; i < 8; ++i) {
                Copy(fields[i], Unhex(texts[i]));
            }
            params.options = static_cast<uint32_t>(std::stoul(texts[8]));
            Say("connect " + std::to_string(NdisConnect(&params, &OnProgress)));
        } else if (command == "disconnect") {
            Say("disconnect " + std::to_string(NdisDisconnect()));
        } else if (command == "cancel") {
            Say("cancel " + std::to_string(NdisCancelConnect()));
        } else if (command == "destroy") {
            Say("destroy " + std::to_string(NdisDestroyInstance()));
        } else if (command == "state") {
            Say("state " + std::to_string(NdisGetConnState()));
        } else if (command == "event") {
            Say(std::string("event ") + (WaitForSingleObject(event, 0) == WAIT_OBJECT_0 ? "1" : "0"));
        } else if (command == "module" && texts.size() == 10) {
            ProfileData profile;
            for (size_t i = 0; i < 8; ++i) {
                const std::string text = Unhex(texts[i]);
                profile.texts[i] = std::wstring(text.begin(), text.end());
            }
            const std::string option1 = Unhex(texts[8]);
            const std::string option2 = Unhex(texts[9]);
            profile.option1 = std::wstring(option1.begin(), option1.end());
            profile.option2 = std::wstring(option2.begin(), option2.end());
            Say(std::string("module ") + (module.Load(profile) ? "1" : "0"));
        } else if (command == "module-connect") {
            Say(std::string("module-connect ") + (module.Connect() ? "1" : "0"));
        } else if (command == "module-unload") {
            Say("module-unload " + std::to_string(module.Unload()));
        } else {
            Say("unknown " + Hex(line));
        }
    }
    module.Unload();
    NdisDestroyInstance();
    CloseHandle(event);
    return 0;
}
