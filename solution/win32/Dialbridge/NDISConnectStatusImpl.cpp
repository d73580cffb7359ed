// Making and ending the status set's face.
#include "NDISConnectStatusImpl.h"

CNDISConnectStatusImpl* CNDISConnectStatusImpl::Make(CoreStatusSet* set) noexcept {
    void* memory = CoreAlloc(sizeof(CNDISConnectStatusImpl));
    return memory != nullptr ? new (CoreAllocTag{}, memory) CNDISConnectStatusImpl(set) : nullptr;
}

void CNDISConnectStatusImpl::Release() {
    // The set goes first: set_ is a member and cannot be read once the face is deleted.
    CoreStatusSetFree(set_);
    delete this;
}
