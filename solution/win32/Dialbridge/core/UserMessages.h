// User messages: texts of the host's locale manager, by string id.
#pragma once

#include <cstdint>

// The message ids.
inline constexpr const wchar_t* kMsgConnect = L"IDS_MSG_DIAPUP_CONNECT";  // announcement, "%" = name
inline constexpr const wchar_t* kMsgNoProfile = L"7527";
inline constexpr const wchar_t* kMsgNoDevice = L"7528";  // also library errors 39 and 40
inline constexpr const wchar_t* kMsgRefused = L"7529";   // library error LibraryError::kRefused
inline constexpr const wchar_t* kMsgOtherError = L"7536";

// The message id for a connection-library error code.
const wchar_t* ConnectErrorTextId(int32_t code) noexcept;
