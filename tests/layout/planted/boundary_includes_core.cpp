// Planted: a boundary file reaching for the core.
#include "CoreService.h"
