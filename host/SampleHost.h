// A sample host application's services, for the tests and the demo: the host
// object with its service lookup, a device manager, a connection profile
// manager with its profiles, a locale manager and a trace service.
//
// Every object handed to a module is made by the lookup or by GetProfile and
// is owned by the host: Release() marks it released; it is freed only when
// the host goes, or once many later objects have been released, so that a
// call on a released object is caught and counted as misuse instead of
// landing in freed memory. The trace service is one object for the host's
// life and is never released.
//
// All operations, the services' and the test accessors', are thread-safe
// (one mutex); none calls out of the host while holding it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DeviceMgr.h"
#include "LocaleMgr.h"
#include "NetConnect.h"
#include "PluginHost.h"
#include "TraceService.h"

// The services that QueryService answers.
enum class ServiceKind { DeviceMgr, ProfileMgr, LocaleMgr, Trace };
inline constexpr size_t kServiceKindCount = 4;

// The kinds of objects the host hands out. Stray: the object given in place
// of a service by SetWrongInterface.
enum class HostObjectKind { DeviceMgr, ProfileMgr, Profile, LocaleMgr, Trace, Stray };
inline constexpr size_t kHostObjectKindCount = 6;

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

struct ObjectCounts {
    int handedOut = 0;
    int released = 0;
    int Outstanding() const { return handedOut - released; }
};

struct SinkCall {
    bool registered;  // RegisterEventSink, else UnregisterEventSink
    IDeviceMgrEvent* sink;
};

struct ProfileRequest {
    std::optional<std::wstring> name;  // nullopt: the module passed null
    uint32_t value;
    bool answered;  // a profile was returned
};

struct LocaleRequest {
    std::optional<std::wstring> id;      // nullopt: null
    std::optional<std::wstring> module;  // nullopt: null
    uint32_t value;
    bool answered;  // a text was returned (not null)
    uint32_t threadId;
};

struct TraceLine {
    int32_t level;
    std::optional<std::string> module;  // nullopt: null
    std::string file;
    int32_t line;
    std::string text;
    uint32_t threadId;
};

class SampleHost final : public IPluginHost {
public:
    SampleHost();
    ~SampleHost();
    SampleHost(const SampleHost&) = delete;
    SampleHost& operator=(const SampleHost&) = delete;

    // The object to hand to IBasePlugin::SetHost.
    IPluginHost* Host() { return this; }

    // --- Set-up ---
    // An absent service is answered with null.
    void SetServiceAbsent(ServiceKind service, bool absent = true);
    // The service is answered with an object that implements IBaseInterface
    // only, so that a run-time cast to the service's interface fails. Not for
    // the trace service, which modules use without a cast: ignored there.
    void SetWrongInterface(ServiceKind service, bool wrong = true);
    // The profile GetProfile gives for `name`; a null name never has one.
    void SetProfile(const std::wstring& name, const ProfileData& profile);
    void RemoveProfile(const std::wstring& name);
    // The text GetString gives for (id, module); without one it gives null.
    void SetText(const std::wstring& id, const std::wstring& module, const std::wstring& text);
    void RemoveText(const std::wstring& id, const std::wstring& module);
    // The five message texts of DialbridgeText under the module "Dialbridge".
    void SetDialbridgeMessages();
    // With `enabled` false the records and the event log are not kept (for
    // benchmarks); counts are kept either way. On by default.
    void SetRecording(bool enabled);

    // --- What happened ---
    // QueryService calls that named the service's identifier (any number,
    // answered or not), and those that named no known identifier.
    int QueryCount(ServiceKind service) const;
    int UnknownQueryCount() const;
    ObjectCounts Counts(HostObjectKind kind) const;
    int Outstanding(HostObjectKind kind) const { return Counts(kind).Outstanding(); }
    // True when every device manager, profile manager, profile and locale
    // manager handed out has been released.
    bool AllReleased() const;
    // Calls on released objects, second releases and releases of the host
    // object or the trace service. A module that keeps to the rules makes none.
    int MisuseCount() const;

    std::vector<SinkCall> SinkCalls() const;
    // The sinks registered now (register minus unregister, in order).
    std::vector<IDeviceMgrEvent*> RegisteredSinks() const;
    std::vector<ProfileRequest> ProfileRequests() const;
    std::vector<LocaleRequest> LocaleRequests() const;
    std::vector<TraceLine> TraceLines() const;
    // Every call the host's objects received, in order, as short texts such
    // as "QueryService LocaleMgr", "LocaleMgr.GetString 7527",
    // "LocaleMgr.Release", "Profile.GetConnectText1".
    std::vector<std::string> Events() const;
    // Forgets records, events and counts (not the set-up).
    void ClearRecords();

    // --- IPluginHost ---
    void Release() override;
    int32_t GetLastError() override;
    int32_t HostOperation03() override;
    int32_t HostOperation04() override;
    int32_t HostOperation05() override;
    int32_t HostOperation06() override;
    int32_t HostOperation07() override;
    int32_t HostOperation08() override;
    int32_t HostOperation09() override;
    int32_t HostOperation10() override;
    int32_t HostOperation11() override;
    int32_t HostOperation12() override;
    int32_t HostOperation13() override;
    int32_t HostOperation14() override;
    int32_t QueryService(const char* id, uint32_t number, IBaseInterface** out) override;

    struct State;

private:
    int32_t UnusedOperation(int number);

    std::unique_ptr<State> state_;
};
