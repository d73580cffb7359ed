// Planted: a core file reaching for a host object of the contract.
#include <PluginHost.h>
