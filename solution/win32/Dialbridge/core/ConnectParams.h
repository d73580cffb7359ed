// Filling the connection parameter block from the host's profile texts.
#pragma once

#include <cstddef>
#include <string>

#include "DialbridgeWaist.h"
#include "NDISAPI.h"
#include "TextSink.h"

// `text` converted to code page 0, cut to the longest prefix of whole
// characters whose conversion fits `maxBytes`; empty for null or text that
// cannot be converted. The result holds the user's credentials: wipe it with
// WipeText once used. Throws std::bad_alloc.
std::string ConvertProfileText(const wchar_t* text, size_t maxBytes);

// Receives the profile's texts (eight texts, then the two options) while the
// boundary reads them from the host's profile: each text is converted into
// its field at once and not kept. `failed` is set when memory ran out.
struct ProfileFill final : CoreTextSink {
    explicit ProfileFill(NdisConnectParams& block) noexcept : params(block) {}

    void Receive(const wchar_t* const* texts, uint32_t count) override;
    void Failed() noexcept override { failed = true; }

    NdisConnectParams& params;  // zero-filled by the caller
    bool failed = false;
};
