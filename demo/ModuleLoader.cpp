/*
 * Picks the module file to load when no path is given, trying the executable's own folder before
 * the installed tree.
 */
#include "ModuleLoader.h"

#include <system_error>

std::filesystem::path DefaultModulePath() {
    const std::filesystem::path directory = ModuleLoader::ExecutableDirectory();
    const std::filesystem::path beside = directory / ModuleLoader::DefaultFileName();
    std::error_code error;
    if (std::filesystem::exists(beside, error)) {
        return beside;
    }
    const std::filesystem::path installed = directory.parent_path() / "lib" / "dialbridge" / ModuleLoader::DefaultFileName();
    // With an empty directory this path would be relative and depend on the working directory.
    if (!directory.empty() && std::filesystem::exists(installed, error)) {
        return installed;
    }
    // Not found: the load then fails naming the first place looked at.
    return beside;
}
