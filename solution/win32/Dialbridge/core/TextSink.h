// What receives texts from the boundary (CoreReceiveTexts): a locale text,
// or the profile's texts for the parameter block.
#pragma once

#include <cstdint>

#include "DialbridgeWaist.h"

struct CoreTextSink {
    // Copies or converts the texts at once (none is kept); throws
    // std::bad_alloc.
    virtual void Receive(const wchar_t* const* texts, uint32_t count) = 0;
    // Called instead when Receive ran out of memory.
    virtual void Failed() noexcept = 0;

protected:
    CoreTextSink() = default;
    ~CoreTextSink() = default;
    CoreTextSink(const CoreTextSink&) = default;
    CoreTextSink& operator=(const CoreTextSink&) = default;
};
