// Conversions between the connection library's 8-bit text and wide text.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

// `text` (NUL-terminated 8-bit, in `codePage`) as wide text, converted once
// into the object (a name of up to kInline characters needs no memory);
// empty on any failure. Never throws.
class WideText {
public:
    static constexpr size_t kInline = 128;

    WideText(const char* text, UINT codePage) noexcept;
    std::wstring_view View() const noexcept { return {data_, length_}; }

private:
    wchar_t inline_[kInline];
    std::wstring heap_;  // for longer texts
    const wchar_t* data_ = inline_;
    size_t length_ = 0;
};

// The same as a string; empty on any failure. Never throws.
std::wstring AnsiToWide(const char* text, UINT codePage) noexcept;

// `text` (NUL-terminated wide) as 8-bit text in `codePage`; characters the
// code page cannot represent are substituted. Empty on any failure. Never
// throws.
std::string WideToAnsi(const wchar_t* text, UINT codePage) noexcept;
