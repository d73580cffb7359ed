/*
 * Loads the module with dlopen, finds its functions with dlsym and reads the executable's folder
 * from /proc. The handle set by the constructor serves every lookup until the destructor closes
 * it. A failed load leaves the handle null; lookups then return null and leave the load's error
 * text in place.
 */
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <system_error>

#include "ModuleLoader.h"

namespace {

// dlerror gives the pending message once and clears it, or null when there is none, so the text is
// copied at once.
std::string LastDlError() {
    const char* error = dlerror();
    return error != nullptr ? error : "unknown error";
}

}  // namespace

ModuleLoader::ModuleLoader(const std::filesystem::path& path) : path_(path) {
    // RTLD_NOW: a missing import fails the load here, not at the first call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        error_ = LastDlError();
    }
}

ModuleLoader::~ModuleLoader() {
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
}

ModuleLoader::RawFn ModuleLoader::RawFunction(const char* name) {
    if (handle_ == nullptr) {
        return nullptr;
    }
    // Clears any older error, so that the text read after a failed lookup belongs to this dlsym
    // call.
    dlerror();
    void* symbol = dlsym(handle_, name);
    if (symbol == nullptr) {
        error_ = LastDlError();
        return nullptr;
    }
    // dlsym hands functions out as object pointers; POSIX guarantees that
    // they convert back.
    RawFn function = nullptr;
    static_assert(sizeof(function) == sizeof(symbol));
    std::memcpy(&function, &symbol, sizeof(function));
    return function;
}

const char* ModuleLoader::DefaultFileName() {
    return "libDialbridge.so";
}

std::filesystem::path ModuleLoader::ExecutableDirectory() {
    std::error_code error;
    // The error_code overload does not throw when the link can't be read; the folder is then
    // empty.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    return self.parent_path();
}
