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
//
// The sources, by role: SampleHost.cpp the host object and its lookup,
// HostSetup.cpp the set-up, HostRecords.cpp the records, HostRegistry.* the
// objects handed out and their release, Fake*.cpp one service each.
#pragma once

#include <HostDefaults.h>
#include <PluginHost.h>
#include <TraceService.h>

#include <memory>
#include <string>
#include <vector>

#include "HostRecords.h"
#include "HostSetup.h"

class SampleHost final : public PluginHostDefaults {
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
    // From now on the call `which` throws (every time, on any thread),
    // without handing out an object; HostThrow::Nothing ends it.
    void SetThrowing(HostThrow which);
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

    // --- IPluginHost (the placeholder slots are recorded as "Host.OperationNN") ---
    void Release() override;
    int32_t GetLastError() override;
    int32_t QueryService(const char* id, uint32_t number, IBaseInterface** out) override;

    struct State;

protected:
    int32_t Placeholder(Operation operation, int slot) override;

private:
    int32_t UnusedOperation(int slot);

    std::unique_ptr<State> state_;
};
