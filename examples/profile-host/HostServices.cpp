#include "HostServices.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace {

// A profile handed to the module: a copy of the table's entry, ended by the
// module's Release.
class Profile final : public INetConnectProfile {
public:
    explicit Profile(const ProfileEntry& entry) : entry_(entry) {}

    void Release() override { delete this; }
    int32_t GetLastError() override { return 0; }
    bool IsValid() override { return !entry_.texts[0].empty(); }
    int32_t ProfileOperation04() override { return 0; }
    int32_t ProfileOperation05() override { return 0; }
    int32_t ProfileOperation06() override { return 0; }
    int32_t ProfileOperation07() override { return 0; }
    int32_t ProfileOperation08() override { return 0; }
    const wchar_t* GetConnectText7() override { return entry_.texts[6].c_str(); }
    const wchar_t* GetConnectText8() override { return entry_.texts[7].c_str(); }
    int32_t ProfileOperation11() override { return 0; }
    int32_t ProfileOperation12() override { return 0; }
    const wchar_t* GetConnectText5() override { return entry_.texts[4].c_str(); }
    // The module sets an option when its text is exactly "true".
    const wchar_t* GetConnectOption2() override { return entry_.option2 ? L"true" : L"false"; }
    const wchar_t* GetConnectOption1() override { return entry_.option1 ? L"true" : L"false"; }
    const wchar_t* GetConnectText6() override { return entry_.texts[5].c_str(); }
    const wchar_t* GetConnectText1() override { return entry_.texts[0].c_str(); }
    const wchar_t* GetConnectText2() override { return entry_.texts[1].c_str(); }
    const wchar_t* GetConnectText3() override { return entry_.texts[2].c_str(); }
    const wchar_t* GetConnectText4() override { return entry_.texts[3].c_str(); }

private:
    ~Profile() = default;
    const ProfileEntry entry_;
};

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

INetConnectProfile* ProfileManager::GetProfile(const wchar_t* connectionName, uint32_t) {
    if (connectionName == nullptr) {
        return nullptr;
    }
    // No exception may reach the module: out of memory is "no profile".
    try {
        const auto found = profiles_.find(connectionName);
        return found == profiles_.end() ? nullptr : new Profile(found->second);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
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
