/*
 * Loads the module with LoadLibraryExW, finds its functions with GetProcAddress and turns system
 * error codes into text. The handle set by the constructor serves every lookup until the
 * destructor frees it; after a failed load it stays null and lookups return null.
 */
#include <windows.h>

#include <string>

#include "ModuleLoader.h"

namespace {

// FormatMessageA allocates the buffer itself here, so it is given the address of the pointer, and
// the buffer has to go back through LocalFree. When no message is found the text is just the
// number, as in "error 126".
std::string ErrorText(DWORD code) {
    char* buffer = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    std::string text = "error " + std::to_string(code);
    if (length > 0 && buffer != nullptr) {
        std::string message(buffer, length);
        // System messages end in a line break, which would split the one-line error text.
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
            message.pop_back();
        }
        text += ": " + message;
    }
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    return text;
}

}  // namespace

ModuleLoader::ModuleLoader(const std::filesystem::path& path) : path_(path) {
    // LOAD_WITH_ALTERED_SEARCH_PATH: the module's own imports (NDISAPI.dll)
    // are looked for beside the module, as they are beside a host.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        error_ = ErrorText(GetLastError());
        return;
    }
    handle_ = module;
}

ModuleLoader::~ModuleLoader() {
    if (handle_ != nullptr) {
        FreeLibrary(static_cast<HMODULE>(handle_));
    }
}

ModuleLoader::RawFn ModuleLoader::RawFunction(const char* name) {
    if (handle_ == nullptr) {
        return nullptr;
    }
    FARPROC function = GetProcAddress(static_cast<HMODULE>(handle_), name);
    if (function == nullptr) {
        error_ = ErrorText(GetLastError());
        return nullptr;
    }
    return reinterpret_cast<RawFn>(function);
}

const char* ModuleLoader::DefaultFileName() {
    return "Dialbridge.dll";
}

std::filesystem::path ModuleLoader::ExecutableDirectory() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        // A result equal to the buffer size means the path was cut off, so only a shorter one is
        // accepted. Otherwise the buffer doubles, from 260 characters to 520 and so on, and the
        // call is repeated.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer).parent_path();
        }
        buffer.resize(buffer.size() * 2);
    }
}
