// Making and ending the status set's face.
#include "NDISConnectStatusImpl.h"

CNDISConnectStatusImpl* CNDISConnectStatusImpl::Place(CoreStatusSet* set) noexcept {
    return new (CoreStatusSetFace(set)) CNDISConnectStatusImpl(set);
}

void CNDISConnectStatusImpl::Release() {
    CoreStatusSet* const set = set_;
    this->~CNDISConnectStatusImpl();
    CoreStatusSetFree(set);  // the room this face lives in
}
