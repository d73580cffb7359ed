// libFuzzer's entry, compiled once per target with DIALBRIDGE_FUZZ_ENTRY set
// to the entry function of FuzzTargets.h.
#include <cstddef>
#include <cstdint>

#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzztargets::DIALBRIDGE_FUZZ_ENTRY(data, size);
    return 0;
}
