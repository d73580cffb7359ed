// The simulator's control calls, as the demo uses them, bound weakly: when
// the demo runs with another build of the connection library (--library),
// they resolve to null and the demo leaves the library unscripted.
#pragma once

#include "NdisSimControl.h"

#if !defined(_WIN32)
#pragma weak NdisSimReset
#pragma weak NdisSimSetDevices
#pragma weak NdisSimSetResult
#pragma weak NdisSimSetConnState
#pragma weak NdisSimSetConnectProgress
#pragma weak NdisSimWaitIdle
#pragma weak NdisSimSignalDrop
#pragma weak NdisSimWaitEventClear
#pragma weak NdisSimSetObserver
#pragma weak NdisSimIsLibraryThread

// True when the loaded connection library is the simulator.
inline bool SimulatorLoaded() {
    return &NdisSimReset != nullptr;
}
#else
inline bool SimulatorLoaded() {
    return true;
}
#endif
