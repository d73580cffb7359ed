// --library: runs the demo with another build of the connection library in
// place of the simulator. The demo links the library by its soname; on Linux
// it starts itself again with the chosen file's folder first on the library
// search path, so that the module and the demo both bind to that file.
#pragma once

#include <string>

// Returns only when the process runs with `path`'s library (the restart has
// happened) or when it cannot: then false, with `error` saying why.
bool UseLibrary(const std::string& path, char** argv, std::string& error);
