// What a boundary file may include: the contract, the waist and the
// boundary's own headers.
#include <PluginHost.h>

#include "DialbridgeWaist.h"
#include "HostServices.h"
