// Planted: a core file reaching for the boundary layer.
#include "HostServices.h"
