#include "LibraryChoice.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>

#include "NDISAPI.h"

namespace {

constexpr const char* kChosenFolder = "DIALBRIDGE_DEMO_LIBRARY_FOLDER";
constexpr const char* kLibraryFileName = "libNDISAPI.so";

// Loads `file` in a child process, so that a file the loader refuses is
// reported here rather than by the restarted demo's loader (which would end
// it with 127 before main). Empty when it loads, else the loader's reason.
std::string LoadError(const std::filesystem::path& file) {
    std::array<int, 2> channel{};
    if (pipe(channel.data()) != 0) {
        return {};  // cannot tell: the restart will
    }
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return {};
    }
    if (child == 0) {
        close(channel[0]);
        if (dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
            const char* reason = dlerror();
            const std::string text = reason != nullptr ? reason : "the loader refused it";
            [[maybe_unused]] const ssize_t written = write(channel[1], text.data(), text.size());
            _exit(1);
        }
        _exit(0);
    }
    close(channel[1]);
    std::string reason;
    std::array<char, 512> chunk{};
    for (ssize_t got = 0; (got = read(channel[0], chunk.data(), chunk.size())) > 0;) {
        reason.append(chunk.data(), static_cast<size_t>(got));
    }
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return {};
    }
    return reason.empty() ? std::string("the loader refused it") : reason;
}

}  // namespace

bool UseLibrary(const std::string& path, char** argv, std::string& error) {
    std::error_code failed;
    const std::filesystem::path file = std::filesystem::canonical(path, failed);
    if (failed || !std::filesystem::is_regular_file(file)) {
        error = "no library file at " + path;
        return false;
    }
    // The module and the demo bind to the library by that name: a file of
    // another name would never be taken.
    if (file.filename() != kLibraryFileName) {
        error = path + " is not named " + kLibraryFileName + " (the module binds to the library by that name)";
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
            error = std::string(kLibraryFileName) + " was not taken from " + folder +
                    " (taken: " + (info.dli_fname != nullptr ? info.dli_fname : "unknown") + ")";
        }
        return same;
    }
    if (const std::string reason = LoadError(file); !reason.empty()) {
        error = "the library " + path + " cannot be loaded: " + reason;
        return false;
    }
    const char* old = std::getenv("LD_LIBRARY_PATH");
    const std::string search = old != nullptr && *old != '\0' ? folder + ":" + old : folder;
    setenv("LD_LIBRARY_PATH", search.c_str(), 1);
    setenv(kChosenFolder, folder.c_str(), 1);
    execv("/proc/self/exe", argv);
    error = "cannot restart the demo with the library";
    return false;
}

std::string CurrentThreadName() {
    std::array<char, 64> name{};
    if (pthread_getname_np(pthread_self(), name.data(), name.size()) != 0) {
        return {};
    }
    return name.data();
}

std::string SystemBusAddress() {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return address != nullptr && *address != '\0'
               ? address
               : std::string("unix:path=/var/run/dbus/system_bus_socket (the default)");
}
