// Wiping the user's credentials from memory: the one place that does it.
//
// The profile's texts hold the user's credentials. Every copy the module
// makes of them (the parameter block, converted texts, conversion buffers) is
// overwritten before its memory is given back, with SecureZeroMemory, which
// the compiler may not drop as a dead store.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

inline void WipeMemory(void* data, size_t size) noexcept {
    if (data != nullptr && size != 0) {
        SecureZeroMemory(data, size);
    }
}

template <class Char>
void WipeText(std::basic_string<Char>& text) noexcept {
    WipeMemory(text.data(), text.size() * sizeof(Char));
}

// Wipes a block when the scope ends, on every path.
class WipeOnExit {
public:
    WipeOnExit(void* data, size_t size) noexcept : data_(data), size_(size) {}
    ~WipeOnExit() { WipeMemory(data_, size_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    void* data_;
    size_t size_;
};
