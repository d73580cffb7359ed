// The package's simulated connection library is a stand-in that does what
// its control calls tell it; a host that tries the module with it sets it up
// as a real system would be.
#pragma once

#include "Platform.h"

// When `library` is the simulator: gives it one data device and has every
// accepted connect report "connected" from a library thread. False, and
// nothing done, for another connection library.
bool ScriptSimulator(platform::Library library);
