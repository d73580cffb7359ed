// C++ conveniences over the simulated library's control interface, for tests
// and the demo. Header-only; everything goes through NdisSimControl.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "NdisSimControl.h"

namespace ndissim {

// Puts the library back into its initial state on construction and again on
// destruction (joining the library threads still delivering).
class ScopedReset {
public:
    ScopedReset() { NdisSimReset(); }
    ~ScopedReset() { NdisSimReset(); }
    ScopedReset(const ScopedReset&) = delete;
    ScopedReset& operator=(const ScopedReset&) = delete;
};

// The call log, in the order the calls were received.
inline std::vector<NdisSimCall> Calls() {
    std::vector<NdisSimCall> calls;
    const int32_t count = NdisSimCallCount();
    calls.reserve(count > 0 ? static_cast<size_t>(count) : 0u);
    NdisSimCall call{};
    for (int32_t i = 0; NdisSimGetCall(i, &call) == 0; ++i) {
        calls.push_back(call);
    }
    return calls;
}

// The logged calls of one function, in order.
inline std::vector<NdisSimCall> CallsOf(NdisSimFunction function) {
    std::vector<NdisSimCall> calls = Calls();
    std::erase_if(calls, [function](const NdisSimCall& call) { return call.function != function; });
    return calls;
}

// The device list, NdisGetDeviceName(i) giving names[i].
inline void SetDevices(const std::vector<std::string>& names) {
    std::vector<const char*> pointers;
    pointers.reserve(names.size());
    for (const std::string& name : names) {
        pointers.push_back(name.c_str());
    }
    NdisSimSetDevices(pointers.data(), static_cast<int32_t>(pointers.size()));
}

// The text of one field of the parameter block, up to its first NUL.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    const void* end = std::memchr(field, '\0', N);
    return std::string(field, end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - field) : N);
}

}  // namespace ndissim
