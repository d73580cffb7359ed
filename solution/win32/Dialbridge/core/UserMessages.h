// User messages: texts of the host's locale manager, by string id.
#pragma once

#include <cstdint>
#include <string>

#include "DialbridgeWaist.h"

// The message ids.
inline constexpr const wchar_t* kMsgConnect = L"IDS_MSG_DIAPUP_CONNECT";  // announcement, "%" = name
inline constexpr const wchar_t* kMsgNoProfile = L"7527";
inline constexpr const wchar_t* kMsgNoDevice = L"7528";  // also library errors 39 and 40
inline constexpr const wchar_t* kMsgError38 = L"7529";
inline constexpr const wchar_t* kMsgOtherError = L"7536";

// The module's wide name, under which its texts are asked for.
inline constexpr const wchar_t* kModuleNameW = L"Dialbridge";

// The message id for a connection-library error code.
const wchar_t* ConnectErrorTextId(int32_t code) noexcept;

// A text handed in by the boundary layer (CoreTextAssign).
struct CoreText {
    std::wstring text;
};

// The text for `id` under `module` through `calls`; empty when the host has
// none, or when memory runs out.
std::wstring LoadLocaleText(const HostCalls& calls, const wchar_t* id, const wchar_t* module, uint32_t value);
