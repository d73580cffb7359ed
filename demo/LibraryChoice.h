// --library: runs the demo with another build of the connection library in
// place of the simulator. The demo links the library by its soname; on Linux
// it starts itself again with the chosen file's folder first on the library
// search path, so that the module and the demo both bind to that file.
#pragma once

#include <string>

// Returns only when the process runs with `path`'s library (the restart has
// happened) or when it cannot: then false, with `error` saying why. The file
// must be named libNDISAPI.so and load; both are checked before the restart.
bool UseLibrary(const std::string& path, char** argv, std::string& error);

// The calling thread's name ("" where threads have none). A thread the
// module starts keeps the name of the thread that started it; a library
// that names its own threads (the NetworkManager one does) is told by that.
std::string CurrentThreadName();

// Where the other library would find NetworkManager: the system bus address
// in use, for the hint when it names no device.
std::string SystemBusAddress();
