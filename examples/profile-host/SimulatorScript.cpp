#include "SimulatorScript.h"

#include <cstdint>
#include <cstring>

namespace {

// Looks a function of the library up by name; null when it has none.
template <typename Fn>
Fn Find(platform::Library library, const char* name) {
    void* symbol = platform::FindFunction(library, name);
    Fn function = nullptr;
    std::memcpy(&function, &symbol, sizeof(function));
    return function;
}

}  // namespace

bool ScriptSimulator(platform::Library library) {
    // NdisSimSetDevices(names, count): the names NdisGetDeviceName gives.
    using SetDevicesFn = void (*)(const char* const*, int32_t);
    // NdisSimSetConnectProgress(mode, progress, error): mode 2 reports after
    // NdisConnect has returned, on a library thread; progress 1 is connected.
    using SetProgressFn = void (*)(int32_t, int32_t, int32_t);
    const auto setDevices = Find<SetDevicesFn>(library, "NdisSimSetDevices");
    const auto setProgress = Find<SetProgressFn>(library, "NdisSimSetConnectProgress");
    if (setDevices == nullptr || setProgress == nullptr) {
        return false;
    }
    const char* const devices[] = {"Data modem VORTAN 7"};
    setDevices(devices, 1);
    setProgress(2, 1, 0);
    return true;
}
