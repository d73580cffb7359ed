#include "ModuleAbi.h"

// One C++ ABI on Linux: the host and the module share the system's runtime.
bool ModuleFitsThisHost(const std::filesystem::path&, const std::string&, std::string&) {
    return true;
}
