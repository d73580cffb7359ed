// The host and the listener as the module sees them during an
// allocation-failure sweep. The sample host and the recording listener
// allocate for their bookkeeping, also in Release, and are not built to fail
// there (nor is a failure inside the host the module's to handle). So the
// module reaches them through proxies that pause the calling thread's
// countdown for the length of each call; the numbering goes on afterwards
// where it stopped, so only the module's own allocations are failed.
#pragma once

#include <DeviceMgr.h>
#include <LocaleMgr.h>
#include <NetConnect.h>
#include <PluginHost.h>
#include <TraceService.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "AllocFailure.h"
#include "RecordingListener.h"
#include "SampleHost.h"

namespace moduletest {

// Calls `operation` on `inner` with the countdown paused.
template <class T, class C, class R, class... Params, class... Args>
R Paused(T* inner, R (C::*operation)(Params...), Args... args) {
    allocfail::PauseCountdown pause;
    return (inner->*operation)(args...);
}

// A proxy for a host object the module obtains and releases: every call is
// paused, and Release frees the proxy with the object.
template <class Face>
class PausingProxy : public Face {
public:
    explicit PausingProxy(Face* inner) : inner_(inner) {}
    PausingProxy(const PausingProxy&) = delete;
    PausingProxy& operator=(const PausingProxy&) = delete;

    void Release() override {
        allocfail::PauseCountdown pause;
        inner_->Release();
        delete this;
    }
    int32_t GetLastError() override { return Call(&Face::GetLastError); }

protected:
    virtual ~PausingProxy() = default;

    template <class C, class R, class... Params, class... Args>
    R Call(R (C::*operation)(Params...), Args... args) {
        return Paused(inner_, operation, args...);
    }

private:
    Face* inner_;
};

class PausingDeviceMgr final : public PausingProxy<IDeviceMgr> {
public:
    using PausingProxy::PausingProxy;
    int32_t DeviceMgrOperation03() override { return Call(&IDeviceMgr::DeviceMgrOperation03); }
    int32_t DeviceMgrOperation04() override { return Call(&IDeviceMgr::DeviceMgrOperation04); }
    int32_t DeviceMgrOperation05() override { return Call(&IDeviceMgr::DeviceMgrOperation05); }
    int32_t DeviceMgrOperation06() override { return Call(&IDeviceMgr::DeviceMgrOperation06); }
    int32_t DeviceMgrOperation07() override { return Call(&IDeviceMgr::DeviceMgrOperation07); }
    int32_t DeviceMgrOperation08() override { return Call(&IDeviceMgr::DeviceMgrOperation08); }
    int32_t DeviceMgrOperation09() override { return Call(&IDeviceMgr::DeviceMgrOperation09); }
    int32_t DeviceMgrOperation10() override { return Call(&IDeviceMgr::DeviceMgrOperation10); }
    int32_t DeviceMgrOperation11() override { return Call(&IDeviceMgr::DeviceMgrOperation11); }
    int32_t DeviceMgrOperation12() override { return Call(&IDeviceMgr::DeviceMgrOperation12); }
    int32_t DeviceMgrOperation13() override { return Call(&IDeviceMgr::DeviceMgrOperation13); }
    int32_t DeviceMgrOperation14() override { return Call(&IDeviceMgr::DeviceMgrOperation14); }
    int32_t DeviceMgrOperation15() override { return Call(&IDeviceMgr::DeviceMgrOperation15); }
    bool RegisterEventSink(IDeviceMgrEvent* sink) override { return Call(&IDeviceMgr::RegisterEventSink, sink); }
    bool UnregisterEventSink(IDeviceMgrEvent* sink) override { return Call(&IDeviceMgr::UnregisterEventSink, sink); }
};

class PausingProfile final : public PausingProxy<INetConnectProfile> {
public:
    using PausingProxy::PausingProxy;
    bool IsValid() override { return Call(&INetConnectProfile::IsValid); }
    int32_t ProfileOperation04() override { return Call(&INetConnectProfile::ProfileOperation04); }
    int32_t ProfileOperation05() override { return Call(&INetConnectProfile::ProfileOperation05); }
    int32_t ProfileOperation06() override { return Call(&INetConnectProfile::ProfileOperation06); }
    int32_t ProfileOperation07() override { return Call(&INetConnectProfile::ProfileOperation07); }
    int32_t ProfileOperation08() override { return Call(&INetConnectProfile::ProfileOperation08); }
    const wchar_t* GetConnectText7() override { return Call(&INetConnectProfile::GetConnectText7); }
    const wchar_t* GetConnectText8() override { return Call(&INetConnectProfile::GetConnectText8); }
    int32_t ProfileOperation11() override { return Call(&INetConnectProfile::ProfileOperation11); }
    int32_t ProfileOperation12() override { return Call(&INetConnectProfile::ProfileOperation12); }
    const wchar_t* GetConnectText5() override { return Call(&INetConnectProfile::GetConnectText5); }
    const wchar_t* GetConnectOption2() override { return Call(&INetConnectProfile::GetConnectOption2); }
    const wchar_t* GetConnectOption1() override { return Call(&INetConnectProfile::GetConnectOption1); }
    const wchar_t* GetConnectText6() override { return Call(&INetConnectProfile::GetConnectText6); }
    const wchar_t* GetConnectText1() override { return Call(&INetConnectProfile::GetConnectText1); }
    const wchar_t* GetConnectText2() override { return Call(&INetConnectProfile::GetConnectText2); }
    const wchar_t* GetConnectText3() override { return Call(&INetConnectProfile::GetConnectText3); }
    const wchar_t* GetConnectText4() override { return Call(&INetConnectProfile::GetConnectText4); }
};

class PausingProfileMgr final : public PausingProxy<INetConnectProfileMgr> {
public:
    using PausingProxy::PausingProxy;
    int32_t ProfileMgrOperation03() override { return Call(&INetConnectProfileMgr::ProfileMgrOperation03); }
    // The profile comes behind a proxy of its own, made with the countdown
    // paused.
    INetConnectProfile* GetProfile(const wchar_t* connectionName, uint32_t value) override {
        allocfail::PauseCountdown pause;
        INetConnectProfile* profile = Call(&INetConnectProfileMgr::GetProfile, connectionName, value);
        return profile != nullptr ? new PausingProfile(profile) : nullptr;
    }
};

class PausingLocaleMgr final : public PausingProxy<ILocaleMgrService> {
public:
    using PausingProxy::PausingProxy;
    int32_t LocaleOperation03() override { return Call(&ILocaleMgrService::LocaleOperation03); }
    int32_t LocaleOperation04() override { return Call(&ILocaleMgrService::LocaleOperation04); }
    int32_t LocaleOperation05() override { return Call(&ILocaleMgrService::LocaleOperation05); }
    int32_t LocaleOperation06() override { return Call(&ILocaleMgrService::LocaleOperation06); }
    const wchar_t* GetString(const wchar_t* id, const wchar_t* module, uint32_t value) override {
        return Call(&ILocaleMgrService::GetString, id, module, value);
    }
};

// The trace service is one object for the host's life and is never released.
class PausingTrace final : public ITraceService {
public:
    void Wrap(ITraceService* inner) { inner_.store(inner); }
    void Release() override { Paused(inner_.load(), &ITraceService::Release); }
    int32_t GetLastError() override { return Paused(inner_.load(), &ITraceService::GetLastError); }
    int32_t WriteTrace(int32_t level, const char* module, const char* file, int32_t line, const char* text) override {
        return Paused(inner_.load(), &ITraceService::WriteTrace, level, module, file, line, text);
    }

private:
    std::atomic<ITraceService*> inner_{nullptr};
};

// The host object the module is given during a sweep: every call is paused,
// and every service is handed out behind a proxy.
class PausingHost final : public IPluginHost {
public:
    explicit PausingHost(SampleHost& inner) : inner_(inner) {}

    void Release() override { Forward(&IPluginHost::Release); }
    int32_t GetLastError() override { return Forward(&IPluginHost::GetLastError); }
    int32_t HostOperation03() override { return Forward(&IPluginHost::HostOperation03); }
    int32_t HostOperation04() override { return Forward(&IPluginHost::HostOperation04); }
    int32_t HostOperation05() override { return Forward(&IPluginHost::HostOperation05); }
    int32_t HostOperation06() override { return Forward(&IPluginHost::HostOperation06); }
    int32_t HostOperation07() override { return Forward(&IPluginHost::HostOperation07); }
    int32_t HostOperation08() override { return Forward(&IPluginHost::HostOperation08); }
    int32_t HostOperation09() override { return Forward(&IPluginHost::HostOperation09); }
    int32_t HostOperation10() override { return Forward(&IPluginHost::HostOperation10); }
    int32_t HostOperation11() override { return Forward(&IPluginHost::HostOperation11); }
    int32_t HostOperation12() override { return Forward(&IPluginHost::HostOperation12); }
    int32_t HostOperation13() override { return Forward(&IPluginHost::HostOperation13); }
    int32_t HostOperation14() override { return Forward(&IPluginHost::HostOperation14); }

    // The proxies are made with the countdown paused; each frees itself in
    // its Release.
    int32_t QueryService(const char* id, uint32_t number, IBaseInterface** out) override {
        allocfail::PauseCountdown pause;
        const int32_t result = Forward(&IPluginHost::QueryService, id, number, out);
        if (id == nullptr || out == nullptr || *out == nullptr) {
            return result;
        }
        if (std::strcmp(id, HostService::kDeviceMgrId) == 0) {
            WrapIn<PausingDeviceMgr, IDeviceMgr>(out);
        } else if (std::strcmp(id, HostService::kProfileMgrId) == 0) {
            WrapIn<PausingProfileMgr, INetConnectProfileMgr>(out);
        } else if (std::strcmp(id, HostService::kLocaleMgrId) == 0) {
            WrapIn<PausingLocaleMgr, ILocaleMgrService>(out);
        } else if (std::strcmp(id, HostService::kTraceId) == 0) {
            trace_.Wrap(static_cast<ITraceService*>(*out));
            ITraceService* face = &trace_;
            *out = face;
        }
        return result;
    }

private:
    template <class C, class R, class... Params, class... Args>
    R Forward(R (C::*operation)(Params...), Args... args) {
        IPluginHost* host = &inner_;
        return Paused(host, operation, args...);
    }

    // Puts `*out` behind a Proxy when it is a Face.
    template <class Proxy, class Face>
    static void WrapIn(IBaseInterface** out) {
        if (auto* face = dynamic_cast<Face*>(*out)) {
            Face* proxy = new Proxy(face);
            *out = proxy;
        }
    }

    SampleHost& inner_;
    PausingTrace trace_;
};

class PausingListener final : public INetConnectEvent {
public:
    explicit PausingListener(RecordingListener& inner) : inner_(inner) {}
    void OnConnectStatus(INetConnectStatus* status) override {
        Paused(&inner_, &INetConnectEvent::OnConnectStatus, status);
    }
    void OnMessage(const wchar_t* text) override { Paused(&inner_, &INetConnectEvent::OnMessage, text); }

private:
    RecordingListener& inner_;
};

}  // namespace moduletest
