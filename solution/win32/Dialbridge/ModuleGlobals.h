// The module's process-wide variables. They are written on the host's thread
// (CreatePlugin, SetHost, Initialize) before any other thread of the module
// runs, and only read afterwards.
#pragma once

#include <PluginHost.h>

class CDialbridgeImpl;

// The one plug-in object; cleared when it is released.
extern CDialbridgeImpl* g_pPlugin;
// The host object given to SetHost; every host lookup goes through it.
extern IPluginHost* g_pPluginHost;
// The module's 8-bit name for trace lines, set by Initialize.
extern const char* g_pszModuleName;

// The module's names: 8-bit for traces and identity, wide for the locale
// manager.
inline constexpr const char* kModuleName = "Dialbridge";
inline constexpr const wchar_t* kModuleNameW = L"Dialbridge";
