/*
 * Turns message ids and connection-library error codes into text from the host's locale manager.
 * An error code becomes an id in ConnectErrorTextId, LoadModuleText adds the module's name and the
 * process-wide host, and LoadLocaleText does the lookup. A failed lookup ends as an empty string,
 * so callers need no error branch.
 */
#include "UserMessages.h"

#include <LocaleMgr.h>

#include "HostServices.h"
#include "ModuleGlobals.h"

std::wstring LoadLocaleText(const wchar_t* id, const wchar_t* module, IPluginHost* host, uint32_t value) noexcept {
    if (host == nullptr) {
        return std::wstring();
    }
    try {
        auto* locale =
            LookupHostService<ILocaleMgrService>(HostService::kLocaleMgrId, HostService::kLocaleMgrNumber, host);
        if (locale == nullptr) {
            return std::wstring();
        }
        // The text belongs to the manager: it is copied before the manager is
        // released, and the manager is released whatever GetString gave.
        ReleaseOnExit<ILocaleMgrService> release(locale);
        const wchar_t* text = locale->GetString(id, module, value);
        return text != nullptr ? std::wstring(text) : std::wstring();
    } catch (...) {
        // Unwinding has already run the guard, so a manager that was found is released here too.
        return std::wstring();
    }
}

const wchar_t* ConnectErrorTextId(int32_t code) noexcept {
    switch (code) {
        case 38:
            return kMsgError38;
        case 39:
        case 40:
            return kMsgNoDevice;
        default:
            return kMsgOtherError;
    }
}

std::wstring GetConnectErrorText(int32_t code) noexcept {
    return LoadModuleText(ConnectErrorTextId(code));
}

std::wstring LoadModuleText(const wchar_t* id) noexcept {
    return LoadLocaleText(id, kModuleNameW, g_pPluginHost, 0);
}
