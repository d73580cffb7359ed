// Message texts by string id, and the id for each library error.
#include "UserMessages.h"

#include "CoreService.h"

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

bool CoreTextAssign(CoreText* out, const wchar_t* text) noexcept {
    try {
        out->text.assign(text != nullptr ? text : L"");
        return true;
    } catch (...) {
        out->text.clear();
        return false;
    }
}

std::wstring LoadLocaleText(const HostCalls& calls, const wchar_t* id, const wchar_t* module, uint32_t value) {
    CoreText out;
    calls.loadText(calls.context, id, module, value, &out);
    return std::move(out.text);
}

std::wstring CoreService::LoadModuleText(const wchar_t* id) const {
    return LoadLocaleText(calls, id, kModuleNameW, 0);
}

std::wstring CoreService::ConnectErrorText(int32_t code) const {
    return LoadModuleText(ConnectErrorTextId(code));
}
