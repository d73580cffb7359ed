/*
 * Converts zero-terminated text between a given code page and wide characters, one function for
 * each direction, and turns failures into an empty string. The two functions mirror each other and
 * share no state. A throw of -1 is just a local jump to the catch block, which also takes failed
 * allocations. Callers cannot tell a failure from empty input, since both give an empty string.
 */
#include "TextConversion.h"

#include <memory>

// Both conversions ask the system for the size first, convert into a
// zero-filled buffer, and wipe the buffer before freeing it: the profile's
// texts, which hold the user's credentials, pass through WideToAnsi.

std::wstring AnsiToWide(const char* text, UINT codePage) noexcept {
    std::unique_ptr<wchar_t[]> buffer;
    int size = 0;
    try {
        if (text == nullptr) {
            throw -1;
        }
        // The length -1 makes the size count the terminating zero: "abc" in a single-byte code
        // page gives 4 and empty text gives 1, so 0 means failure.
        size = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
        if (size <= 0) {
            throw -1;
        }
        buffer.reset(new wchar_t[static_cast<size_t>(size)]());
        if (MultiByteToWideChar(codePage, 0, text, -1, buffer.get(), size) == 0) {
            throw -1;
        }
        std::wstring result(buffer.get());
        SecureZeroMemory(buffer.get(), static_cast<size_t>(size) * sizeof(wchar_t));
        return result;
    } catch (...) {
        if (buffer) {
            SecureZeroMemory(buffer.get(), static_cast<size_t>(size) * sizeof(wchar_t));
        }
        return std::wstring();
    }
}

std::string WideToAnsi(const wchar_t* text, UINT codePage) noexcept {
    std::unique_ptr<char[]> buffer;
    int size = 0;
    try {
        if (text == nullptr) {
            throw -1;
        }
        size = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
        if (size <= 0) {
            throw -1;
        }
        buffer.reset(new char[static_cast<size_t>(size)]());
        if (WideCharToMultiByte(codePage, 0, text, -1, buffer.get(), size, nullptr, nullptr) == 0) {
            throw -1;
        }
        std::string result(buffer.get());
        SecureZeroMemory(buffer.get(), static_cast<size_t>(size));
        return result;
    } catch (...) {
        if (buffer) {
            SecureZeroMemory(buffer.get(), static_cast<size_t>(size));
        }
        return std::string();
    }
}
