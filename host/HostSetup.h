// What a test or the demo tells the sample host before the module runs: the
// services it answers, the profiles it has, the texts its locale manager
// gives. SampleHost's set-up operations take these.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

// The services that QueryService answers.
enum class ServiceKind { DeviceMgr, ProfileMgr, LocaleMgr, Trace };
inline constexpr size_t kServiceKindCount = 4;

// A host call that SampleHost::SetThrowing makes throw std::runtime_error,
// for checking that a module keeps what its host throws inside.
enum class HostThrow {
    Nothing,
    ProfileMgrLookup,  // QueryService for the connection profile manager
    GetProfile,
    IsValid,           // INetConnectProfile::IsValid
    ProfileText2,      // INetConnectProfile::GetConnectText2
    LocaleText,        // ILocaleMgrService::GetString
    SinkRegistration,  // IDeviceMgr::RegisterEventSink and UnregisterEventSink
    TraceWrite,        // ITraceService::WriteTrace
};

// The texts the module looks up, under its module name.
namespace DialbridgeText {
inline constexpr const wchar_t* kModule = L"Dialbridge";
inline constexpr const wchar_t* kConnectId = L"IDS_MSG_DIAPUP_CONNECT";
inline constexpr const wchar_t* kNoProfileId = L"7527";
inline constexpr const wchar_t* kNoDeviceId = L"7528";
inline constexpr const wchar_t* kError38Id = L"7529";
inline constexpr const wchar_t* kOtherErrorId = L"7536";
// What SetDialbridgeMessages puts under the ids above.
inline constexpr const wchar_t* kConnect = L"Connecting to %...";
inline constexpr const wchar_t* kNoProfile = L"The connection profile cannot be used.";
inline constexpr const wchar_t* kNoDevice = L"No data device was found.";
inline constexpr const wchar_t* kError38 = L"The connection was refused.";
inline constexpr const wchar_t* kOtherError = L"The connection could not be made.";
}  // namespace DialbridgeText

// One connection profile: each text present or absent (null to the module).
struct ProfileData {
    bool valid = true;
    std::array<std::optional<std::wstring>, 8> texts;  // GetConnectText1 .. 8
    std::optional<std::wstring> option1;
    std::optional<std::wstring> option2;
};

// A valid dial-up profile in the connection libraries' one layout: the
// connection's name "Internet", user "user", password "secret", no PIN, the
// number "*99#", no APN (the provider's), roaming allowed, the line not
// watched.
inline ProfileData TypicalProfile() {
    ProfileData profile;
    profile.texts[0] = L"Internet";
    profile.texts[1] = L"user";
    profile.texts[2] = L"secret";
    profile.texts[3] = L"";
    profile.texts[4] = L"*99#";
    profile.texts[5] = L"";
    profile.option1 = L"true";
    profile.option2 = L"false";
    return profile;
}
