// What a core file may include: the waist, the connection library and the
// core's own headers.
#include "CoreService.h"
#include "DialbridgeWaist.h"
#include "NDISAPI.h"
