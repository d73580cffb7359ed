// The boundary layer's process-wide state: the plug-in object, the host, and
// the module's names.
#pragma once

#include <PluginHost.h>

class CDialbridgeImpl;

// The one plug-in object; cleared when it is released. Used on the host's
// thread only (CreatePlugin and the plug-in's Release).
extern CDialbridgeImpl* g_pPlugin;

// The host given to SetHost, which every call into host services starts
// from; the service's HostCalls::context. Written on the host's thread and
// read on any (the worker thread and the library's threads write trace lines
// and load texts), hence the atomic accesses.
class HostLink {
public:
    IPluginHost* Host() const noexcept { return __atomic_load_n(&host_, __ATOMIC_ACQUIRE); }
    void SetHost(IPluginHost* host) noexcept { __atomic_store_n(&host_, host, __ATOMIC_RELEASE); }

private:
    IPluginHost* host_ = nullptr;
};
extern HostLink g_hostLink;

// The module's name, spelled once: 8-bit for trace lines and identity, wide
// for the locale texts asked for under it.
#define DIALBRIDGE_MODULE_NAME "Dialbridge"
#define DIALBRIDGE_WIDE_(text) L##text
#define DIALBRIDGE_WIDE(text) DIALBRIDGE_WIDE_(text)
inline constexpr const char* kModuleName = DIALBRIDGE_MODULE_NAME;
inline constexpr const wchar_t* kModuleNameWide = DIALBRIDGE_WIDE(DIALBRIDGE_MODULE_NAME);
