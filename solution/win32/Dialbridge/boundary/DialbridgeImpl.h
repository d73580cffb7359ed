// The plug-in object: the host's first object from the module.
#pragma once

#include <BasePlugin.h>
#include <NetConnect.h>
#include <Notify.h>

#include <cstdint>

#include "CoreAllocated.h"

class CNDISServiceImpl;

// Plug-in identity.
inline constexpr uint32_t kPluginType = 1;
inline constexpr const char* kPluginGuid = "2D0178FD-5466-49c5-94F1-5B01F9D63DDD";
inline constexpr uint32_t kPluginVersion = 257;

// One per process, made by CreatePlugin and ended by Release, which destroys
// the service with it. All operations run on the host's calling thread and
// let no exception out.
class CDialbridgeImpl final : public IBasePlugin, public IDestroyEvent {
    DIALBRIDGE_CORE_ALLOCATED

public:
    // A new plug-in object; null when memory is exhausted.
    static CDialbridgeImpl* Make() noexcept;
    CDialbridgeImpl(const CDialbridgeImpl&) = delete;
    CDialbridgeImpl& operator=(const CDialbridgeImpl&) = delete;

    // IBasePlugin
    void Release() override;
    int32_t GetLastError() override { return lastError; }
    void SetHost(IPluginHost* host) override;
    bool Initialize() override;
    bool GetInterface(uint32_t number, IBaseInterface** out) override;
    uint32_t GetPluginType() override;
    const char* GetPluginGuid() override;
    uint32_t GetPluginVersion() override;
    const char* GetPluginName() override;
    bool IsPluginEnabled() override { return true; }

    // IDestroyEvent
    void OnDestroy() override;

private:
    CDialbridgeImpl() noexcept = default;
    ~CDialbridgeImpl() = default;

    CNDISServiceImpl* service = nullptr;
    int32_t lastError = 0;
};
