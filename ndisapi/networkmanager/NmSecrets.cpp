#include "NmSecrets.h"

#include <string.h>

namespace ndisnm {

// explicit_bzero: a plain memset before the memory is let go may be removed
// as a dead store.
void WipeBytes(void* data, size_t size) {
    if (data != nullptr && size > 0) {
        explicit_bzero(data, size);
    }
}

void SecretText::Wipe() {
    // The whole capacity: an earlier, longer text may have left bytes there.
    WipeBytes(text_.data(), text_.capacity());
    text_.clear();
}

}  // namespace ndisnm
