// Test controls of the Linux Win32 stand-in; not part of the Win32 subset.
#pragma once

#include "kernel32_export.h"

extern "C" {
// Makes the next `count` calls of CreateEventW fail (null, ERROR_NOT_ENOUGH_MEMORY).
KERNEL32_API void Kernel32StandInFailCreateEvent(int count);
// The number of event handles currently open.
KERNEL32_API int Kernel32StandInOpenEventCount(void);
}
