// Whether a module file is built for this host's C++ ABI, told from the
// file before it is loaded, so that a host never calls into a module of the
// other ABI (its casts fail and its first call faults). On Windows the two
// DLLs say it in their version resource's description ("Microsoft C++ ABI"
// or "GNU C++ ABI (mingw-w64)"); a Linux module comes in one ABI only.
// ModuleAbi_win.cpp and ModuleAbi_posix.cpp.
#pragma once

#include <filesystem>
#include <string>

// False when the file at `path` names the other C++ ABI; `why` then says so,
// naming the file as `shown` and the file to use instead. A file that names
// no ABI (no version resource) is let through: the load decides.
bool ModuleFitsThisHost(const std::filesystem::path& path, const std::string& shown, std::string& why);
