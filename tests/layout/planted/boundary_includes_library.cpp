// Planted: a boundary file reaching for the connection library, which only
// the core calls.
#include "NDISAPI.h"
