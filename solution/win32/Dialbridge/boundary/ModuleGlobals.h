// The boundary layer's process-wide variable and the module's names. The
// host pointer and the module name for trace lines live in the core
// (CoreSetHost, CoreSetModuleName), where they can be read from any thread.
#pragma once

class CDialbridgeImpl;

// The one plug-in object; cleared when it is released. Used on the host's
// thread only (CreatePlugin and the plug-in's Release).
extern CDialbridgeImpl* g_pPlugin;

// The module's 8-bit name, for trace lines and identity.
inline constexpr const char* kModuleName = "Dialbridge";
