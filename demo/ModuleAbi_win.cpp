#include <windows.h>

#include <cwchar>
#include <vector>

#include "ModuleAbi.h"
#include "ModuleLoader.h"

namespace {

constexpr const wchar_t* kMsvcWords = L"Microsoft C++ ABI";
constexpr const wchar_t* kGnuWords = L"GNU C++ ABI";

// Built by Microsoft's compiler (or clang in its ABI), else by mingw-w64.
#if defined(_MSC_VER)
constexpr bool kHostIsMsvc = true;
#else
constexpr bool kHostIsMsvc = false;
#endif

// The description of the file's version resource, in its first translation;
// empty when it has none. Read as data: nothing of the file runs.
std::wstring FileDescription(const std::filesystem::path& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        return {};
    }
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
        return {};
    }
    struct Translation {
        WORD language;
        WORD codePage;
    };
    void* found = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &found, &length) || length < sizeof(Translation)) {
        return {};
    }
    const auto* translation = static_cast<const Translation*>(found);
    wchar_t key[64];
    std::swprintf(key, sizeof(key) / sizeof(key[0]), L"\\StringFileInfo\\%04x%04x\\FileDescription",
                  static_cast<unsigned>(translation->language), static_cast<unsigned>(translation->codePage));
    if (!VerQueryValueW(data.data(), key, &found, &length) || length == 0) {
        return {};
    }
    return std::wstring(static_cast<const wchar_t*>(found));
}

}  // namespace

bool ModuleFitsThisHost(const std::filesystem::path& path, const std::string& shown, std::string& why) {
    const std::wstring description = FileDescription(path);
    const bool isMsvc = description.find(kMsvcWords) != std::wstring::npos;
    const bool isGnu = description.find(kGnuWords) != std::wstring::npos;
    if (kHostIsMsvc ? !isGnu : !isMsvc) {
        return true;
    }
    // The other DLL of the same tree: the package puts the two in bin/mingw/
    // and bin/msvc/, the build tree the GNU-ABI one in bin/ and the
    // Microsoft-ABI one in bin/msvc/. Of the places for the wanted one, the
    // first that holds it is named (the package's when none does).
    const std::filesystem::path given(shown);
    const std::filesystem::path folder = given.parent_path();
    const std::filesystem::path name = ModuleLoader::DefaultFileName();
    const bool inAbiFolder = folder.filename() == "msvc" || folder.filename() == "mingw";
    const std::filesystem::path bin = inAbiFolder ? folder.parent_path() : folder;
    std::vector<std::filesystem::path> places;
    if (kHostIsMsvc) {
        places = {bin / "msvc" / name};
    } else if (inAbiFolder) {
        places = {bin / "mingw" / name, bin / name};
    } else {
        places = {DefaultModulePath()};
    }
    std::filesystem::path right = places.front();
    for (const std::filesystem::path& place : places) {
        std::error_code error;
        if (std::filesystem::exists(place, error)) {
            right = place;
            break;
        }
    }
    why = shown +
          (isMsvc ? " is for hosts built with Microsoft's compiler (Microsoft C++ ABI)"
                  : " is for hosts built with mingw-w64 (GNU C++ ABI)") +
          (kHostIsMsvc ? "; this demo is a host built with Microsoft's compiler: use "
                       : "; this demo is a mingw-w64 host: use ") +
          right.generic_string();
    return false;
}
