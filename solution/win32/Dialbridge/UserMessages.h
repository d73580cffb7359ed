// User messages: texts of the host's locale manager, by string id.
#pragma once

#include <PluginHost.h>

#include <cstdint>
#include <string>

// The message ids.
inline constexpr const wchar_t* kMsgConnect = L"IDS_MSG_DIAPUP_CONNECT";  // announcement, "%" = name
inline constexpr const wchar_t* kMsgNoProfile = L"7527";
inline constexpr const wchar_t* kMsgNoDevice = L"7528";  // also library errors 39 and 40
inline constexpr const wchar_t* kMsgError38 = L"7529";
inline constexpr const wchar_t* kMsgOtherError = L"7536";

// The text for `id` under `module` from the host's locale manager; empty with
// no host, no locale manager or no text. Never throws.
std::wstring LoadLocaleText(const wchar_t* id, const wchar_t* module, IPluginHost* host, uint32_t value) noexcept;

// The message id for a connection-library error code.
const wchar_t* ConnectErrorTextId(int32_t code) noexcept;

// The text for a connection-library error code (module "Dialbridge", the
// process-wide host, value 0).
std::wstring GetConnectErrorText(int32_t code) noexcept;

// The text for `id` under the module's name, from the process-wide host.
std::wstring LoadModuleText(const wchar_t* id) noexcept;
