// The calls the core makes out to the host, as the boundary layer makes them.
#pragma once

#include <PluginHost.h>

#include "ModuleGlobals.h"
#include "WaistGuard.h"

// The HostCalls over `link`, which is their context.
HostCalls MakeHostCalls(HostLink* link) noexcept;

// Hands the text for `id` under `module` from `host`'s locale manager to
// `out` (CoreReceiveTexts), before the manager is released; nothing with no
// host, no locale manager or no text, or when the manager throws.
void LoadLocaleText(const wchar_t* id, const wchar_t* module, IPluginHost* host, uint32_t value,
                    CoreTextSink* out) WAIST_NOEXCEPT;

// The file name and line that every trace line reports: the framework's trace
// header, whose place the boundary layer takes for the module's lines.
inline constexpr const char* kTraceFile = "EasyUseTrace";
inline constexpr int32_t kTraceLine = 84;
