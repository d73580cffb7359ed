// Filling the connection parameter block from a profile.
#pragma once

#include <NetConnect.h>

#include <string>

#include "NDISAPI.h"

// `text` converted to code page 0, cut to the longest prefix of whole
// characters whose conversion fits `maxBytes`; empty for null or text that
// cannot be converted. The result holds the user's credentials: wipe it with
// WipeText once used.
std::string ConvertProfileText(const wchar_t* text, size_t maxBytes);

// Overwrites the string's bytes in a way the compiler cannot drop.
void WipeText(std::string& text) noexcept;

// Fills the eight text fields and the options of `params`, which the caller
// has zero-filled, from `profile`.
void FillConnectParams(NdisConnectParams& params, INetConnectProfile& profile);

// Zero-fills the block when it goes out of scope, in a way the compiler cannot
// drop: the block holds the user's credentials.
class WipeOnExit {
public:
    WipeOnExit(void* data, size_t size) noexcept : data_(data), size_(size) {}
    ~WipeOnExit() { SecureZeroMemory(data_, size_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    void* data_;
    size_t size_;
};
