#include "HostServices.h"

#include <cstring>
#include <cwchar>

namespace {

// The module's message ids and this host's texts for them; "%" stands for
// the profile's name.
struct Text {
    const wchar_t* id;
    const wchar_t* text;
};
constexpr Text kTexts[] = {
    {L"IDS_MSG_DIAPUP_CONNECT", L"Connecting to %..."},
    {L"7527", L"There is no usable profile of that name."},
    {L"7528", L"No data device was found."},
    {L"7529", L"The network refused the connection."},
    {L"7536", L"The connection could not be made."},
};

}  // namespace

bool ProfileManager::Add(const wchar_t* name, const Profile& profile) {
    if (name == nullptr || count_ == kCapacity) {
        return false;
    }
    names_[count_] = name;
    profiles_[count_] = profile;
    ++count_;
    return true;
}

INetConnectProfile* ProfileManager::GetProfile(const wchar_t* connectionName, uint32_t) {
    for (int i = 0; connectionName != nullptr && i < count_; ++i) {
        if (std::wcscmp(names_[i], connectionName) == 0) {
            return &profiles_[i];
        }
    }
    return nullptr;
}

const wchar_t* LocaleManager::GetString(const wchar_t* id, const wchar_t*, uint32_t) {
    for (const Text& text : kTexts) {
        if (id != nullptr && std::wcscmp(id, text.id) == 0) {
            return text.text;
        }
    }
    return nullptr;
}

int32_t Host::QueryService(const char* id, uint32_t number, IBaseInterface** out) {
    *out = nullptr;
    if (id == nullptr) {
        return 0;
    }
    if (std::strcmp(id, HostService::kProfileMgrId) == 0 && number == HostService::kProfileMgrNumber) {
        *out = &profiles;
    } else if (std::strcmp(id, HostService::kLocaleMgrId) == 0 && number == HostService::kLocaleMgrNumber) {
        *out = &texts;
    }
    return *out != nullptr ? 1 : 0;
}
