// The host's own services: a profile manager with one table of connection
// profiles, a locale manager with the module's message texts, and the host
// object through which the module looks both up.
#pragma once

#include <LocaleMgr.h>
#include <NetConnect.h>
#include <PluginHost.h>

#include <map>
#include <string>

// One connection profile as the host stores it. For the NetworkManager
// library text1 names the NetworkManager connection (its id or UUID), text2
// and text3 are the user name and password, text4 the SIM PIN; the simulator
// takes any texts.
struct ProfileEntry {
    std::wstring texts[8];
    bool option1 = true;
    bool option2 = false;
};

class ProfileManager final : public INetConnectProfileMgr {
public:
    void Add(const std::wstring& name, const ProfileEntry& entry) { profiles_[name] = entry; }

    // The host owns the manager: a plug-in's Release ends one use only.
    void Release() override {}
    int32_t GetLastError() override { return 0; }
    int32_t ProfileMgrOperation03() override { return 0; }
    // A new profile object, which the module ends with its Release.
    INetConnectProfile* GetProfile(const wchar_t* connectionName, uint32_t value) override;

private:
    std::map<std::wstring, ProfileEntry> profiles_;  // filled before the module is loaded
};

class LocaleManager final : public ILocaleMgrService {
public:
    void Release() override {}
    int32_t GetLastError() override { return 0; }
    int32_t LocaleOperation03() override { return 0; }
    int32_t LocaleOperation04() override { return 0; }
    int32_t LocaleOperation05() override { return 0; }
    int32_t LocaleOperation06() override { return 0; }
    // The text for a message id; the module copies it at once.
    const wchar_t* GetString(const wchar_t* id, const wchar_t* module, uint32_t value) override;
};

// Offers the profile and the locale manager; no device manager and no trace
// service, which the module does without.
class Host final : public IPluginHost {
public:
    ProfileManager profiles;
    LocaleManager texts;

    void Release() override {}
    int32_t GetLastError() override { return 0; }
    int32_t HostOperation03() override { return 0; }
    int32_t HostOperation04() override { return 0; }
    int32_t HostOperation05() override { return 0; }
    int32_t HostOperation06() override { return 0; }
    int32_t HostOperation07() override { return 0; }
    int32_t HostOperation08() override { return 0; }
    int32_t HostOperation09() override { return 0; }
    int32_t HostOperation10() override { return 0; }
    int32_t HostOperation11() override { return 0; }
    int32_t HostOperation12() override { return 0; }
    int32_t HostOperation13() override { return 0; }
    int32_t HostOperation14() override { return 0; }
    int32_t QueryService(const char* id, uint32_t number, IBaseInterface** out) override;
};
