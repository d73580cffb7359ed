#include "LibraryChoice.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "NDISAPI.h"

namespace {
constexpr const char* kChosenFolder = "DIALBRIDGE_DEMO_LIBRARY_FOLDER";
}

bool UseLibrary(const std::string& path, char** argv, std::string& error) {
    std::error_code failed;
    const std::filesystem::path file = std::filesystem::canonical(path, failed);
    if (failed || !std::filesystem::is_regular_file(file)) {
        error = "no library file at " + path;
        return false;
    }
    const std::string folder = file.parent_path().string();
    const char* chosen = std::getenv(kChosenFolder);
    if (chosen != nullptr && folder == chosen) {
        // Restarted: check that the library the demo was linked with came
        // from the chosen file. (This reference to one of the nine functions
        // also keeps libNDISAPI.so among the demo's own dependencies, as its
        // control calls are bound weakly.)
        Dl_info info{};
        const bool same = dladdr(reinterpret_cast<void*>(&NdisGetConnState), &info) != 0 && info.dli_fname != nullptr &&
                          std::filesystem::equivalent(info.dli_fname, file, failed);
        if (!same) {
            error = "libNDISAPI.so was not taken from " + folder;
        }
        return same;
    }
    const char* old = std::getenv("LD_LIBRARY_PATH");
    const std::string search = old != nullptr && *old != '\0' ? folder + ":" + old : folder;
    setenv("LD_LIBRARY_PATH", search.c_str(), 1);
    setenv(kChosenFolder, folder.c_str(), 1);
    execv("/proc/self/exe", argv);
    error = "cannot restart the demo with the library";
    return false;
}
