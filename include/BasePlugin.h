// The plug-in object and the one function a plug-in module exports.
#pragma once

#include "BaseInterface.h"

class IPluginHost;

// The plug-in object, the first object a host gets from a module.
// Ownership: made by CreatePlugin; one per process. Release() destroys it
// together with everything it made; the pointer is dead afterwards. All
// operations run on the host's calling thread.
class IBasePlugin : public IBaseInterface {
public:
    // 3: Hands the plug-in the host object (a null argument is stored too).
    //    Call before Initialize.
    virtual void SetHost(IPluginHost* host) = 0;
    // 4: Makes the plug-in's services. True on success; may be repeated.
    virtual bool Initialize() = 0;
    // 5: Hands out one face of a service by interface number into /*out*/ out
    //    (no reference is added). False for an unknown number (out set to
    //    null, last error -1) or before Initialize (out untouched).
    virtual bool GetInterface(uint32_t number, IBaseInterface** out) = 0;
    // 6-9: The plug-in's identity. Texts are constants of the module.
    virtual uint32_t GetPluginType() = 0;
    virtual const char* GetPluginGuid() = 0;
    virtual uint32_t GetPluginVersion() = 0;
    virtual const char* GetPluginName() = 0;
    // 10: Whether the plug-in is enabled.
    virtual bool IsPluginEnabled() = 0;

protected:
    ~IBasePlugin() = default;
};

// The host's notice that it is about to release the plug-in. Obtained from
// the plug-in object by a run-time cast.
class IDestroyEvent {
public:
    // Detaches the plug-in's services from the host. Host thread.
    virtual void OnDestroy() = 0;

protected:
    ~IDestroyEvent() = default;
};

// The module's one export: C linkage, undecorated name "CreatePlugin".
// Returns the plug-in object, or null when it cannot be made.
using CreatePluginFn = IBasePlugin* (*)();
inline constexpr const char* kCreatePluginSymbol = "CreatePlugin";

#if defined(_WIN32)
#define PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif
