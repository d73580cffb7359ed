// Loads a plug-in module from its file at run time, as a host does, and
// finds its exported functions by name. The platform half lives in
// ModuleLoader_posix.cpp (dlopen) and ModuleLoader_win.cpp (LoadLibraryW).
#pragma once

#include <filesystem>
#include <string>

class ModuleLoader {
public:
    // Loads the module at `path`. On failure the loader is not loaded and
    // Error() says why.
    explicit ModuleLoader(const std::filesystem::path& path);
    // Unloads the module. Nothing of it may run any more.
    ~ModuleLoader();
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    bool IsLoaded() const { return handle_ != nullptr; }
    const std::string& Error() const { return error_; }
    const std::filesystem::path& Path() const { return path_; }

    // The exported function `name` as a pointer of type F, or null (Error()
    // then says why).
    template <class F>
    F Function(const char* name) {
        // Any function pointer converts to and from void(*)() without loss.
        return reinterpret_cast<F>(RawFunction(name));
    }

    // The module's file name on this platform: libDialbridge.so or
    // Dialbridge.dll.
    static const char* DefaultFileName();
    // The folder of the running executable (empty when it cannot be told).
    static std::filesystem::path ExecutableDirectory();

private:
    using RawFn = void (*)();
    RawFn RawFunction(const char* name);

    std::filesystem::path path_;
    void* handle_ = nullptr;
    std::string error_;
};

// Where the module is looked for when no path is given: beside the
// executable (the build tree), then
// in ../lib/dialbridge beside it (of an installed Linux tree).
std::filesystem::path DefaultModulePath();
