// Conversions between the connection library's 8-bit text and wide text.
#pragma once

#include <windows.h>

#include <string>

// `text` (NUL-terminated 8-bit, in `codePage`) as wide text; empty on any
// failure. Never throws.
std::wstring AnsiToWide(const char* text, UINT codePage) noexcept;

// `text` (NUL-terminated wide) as 8-bit text in `codePage`; characters the
// code page cannot represent are substituted. Empty on any failure. Never
// throws.
std::string WideToAnsi(const wchar_t* text, UINT codePage) noexcept;
