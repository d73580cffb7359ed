#include "LibraryChoice.h"

// Windows finds NDISAPI.dll beside the program first: put the other build
// there instead.
bool UseLibrary(const std::string&, char**, std::string& error) {
    error = "--library is for Linux; on Windows put the other NDISAPI.dll beside the program";
    return false;
}

std::string CurrentThreadName() {
    return {};
}

std::string SystemBusAddress() {
    return {};
}
