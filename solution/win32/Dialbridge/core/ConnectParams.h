// Filling the connection parameter block from the host's profile texts.
#pragma once

#include <cstddef>
#include <string>

#include "DialbridgeWaist.h"
#include "NDISAPI.h"

// `text` converted to code page 0, cut to the longest prefix of whole
// characters whose conversion fits `maxBytes`; empty for null or text that
// cannot be converted. The result holds the user's credentials: wipe it with
// WipeText once used. Throws std::bad_alloc.
std::string ConvertProfileText(const wchar_t* text, size_t maxBytes);

// Receives the profile's texts, one field at a time, while the boundary layer
// reads them from the host's profile: each text is converted into its field
// at once and not kept. `failed` is set when memory ran out on the way.
struct CoreProfileFill {
    explicit CoreProfileFill(NdisConnectParams& block) noexcept : params(block) {}

    // Fills the field; throws std::bad_alloc.
    void SetText(CoreProfileField field, const wchar_t* text);

    NdisConnectParams& params;  // zero-filled by the caller
    bool failed = false;
};
