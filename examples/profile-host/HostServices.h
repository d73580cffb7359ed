// The host's own services: a profile manager with a small table of
// connection profiles, a locale manager with the module's message texts, and
// the host object through which the module looks both up. The bases of
// HostDefaults.h answer the placeholder operations that no plug-in calls.
#pragma once

#include <HostDefaults.h>
#include <LocaleMgr.h>
#include <NetConnect.h>
#include <PluginHost.h>

#include <cstdint>

// One connection profile as the host stores it; the texts are the host's and
// outlive the profile. The layout the connection libraries read:
//   text1  the connection's name (for NetworkManager: an existing
//          connection's id or UUID, used as it stands; any other name makes
//          the library build a connection for the attempt)
//   text2  the user name          text3  the password
//   text4  the SIM PIN            text5  the number to dial ("" the default)
//   text6  the access point ("" the provider's, from NetworkManager)
//   text7, text8  not used
//   option1  roaming allowed      option2  watch the line (LCP echo)
// The simulator takes any texts.
class Profile final : public ProfileDefaults {
public:
    const wchar_t* texts[8] = {L"", L"", L"", L"", L"", L"", L"", L""};
    bool option1 = false;
    bool option2 = false;

    // The profile lives in the manager's table: a Release ends one use.
    void Release() override {}
    int32_t GetLastError() override { return 0; }
    bool IsValid() override { return texts[0] != nullptr; }
    const wchar_t* GetConnectText7() override { return texts[6]; }
    const wchar_t* GetConnectText8() override { return texts[7]; }
    const wchar_t* GetConnectText5() override { return texts[4]; }
    // The module sets an option when its text is exactly "true".
    const wchar_t* GetConnectOption2() override { return option2 ? L"true" : L"false"; }
    const wchar_t* GetConnectOption1() override { return option1 ? L"true" : L"false"; }
    const wchar_t* GetConnectText6() override { return texts[5]; }
    const wchar_t* GetConnectText1() override { return texts[0]; }
    const wchar_t* GetConnectText2() override { return texts[1]; }
    const wchar_t* GetConnectText3() override { return texts[2]; }
    const wchar_t* GetConnectText4() override { return texts[3]; }
};

class ProfileManager final : public ProfileMgrDefaults {
public:
    // Adds a profile under `name` (the host's text, which must outlive the
    // manager); false when the table is full. Before the module is loaded.
    bool Add(const wchar_t* name, const Profile& profile);

    // The host owns the manager: a plug-in's Release ends one use only.
    void Release() override {}
    int32_t GetLastError() override { return 0; }
    // The profile of that name, or null. Any thread; the table does not
    // change while the module runs.
    INetConnectProfile* GetProfile(const wchar_t* connectionName, uint32_t value) override;

private:
    static constexpr int kCapacity = 4;
    const wchar_t* names_[kCapacity] = {};
    Profile profiles_[kCapacity];
    int count_ = 0;
};

class LocaleManager final : public LocaleMgrDefaults {
public:
    void Release() override {}
    int32_t GetLastError() override { return 0; }
    // The text for a message id; the module copies it at once.
    const wchar_t* GetString(const wchar_t* id, const wchar_t* module, uint32_t value) override;
};

// Offers the profile and the locale manager; no device manager and no trace
// service, which the module does without.
class Host final : public PluginHostDefaults {
public:
    ProfileManager profiles;
    LocaleManager texts;

    void Release() override {}
    int32_t GetLastError() override { return 0; }
    int32_t QueryService(const char* id, uint32_t number, IBaseInterface** out) override;
};
