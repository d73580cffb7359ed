// The connection library's public header. Its declarations live with the
// module that imports them; this folder gives the library's users that one
// header and nothing else of the module's sources.
#pragma once

#include "../../solution/win32/Dialbridge/NDISAPI.h"
