// The host and the listener as the module sees them during an
// allocation-failure sweep. The sample host and the recording listener
// allocate for their bookkeeping, also in Release, and are not built to fail
// there (nor is a failure inside the host the module's to handle). So the
// module reaches them through proxies that pause the calling thread's
// countdown for the length of each call; the numbering goes on afterwards
// where it stopped, so only the module's own allocations are failed.
#pragma once

#include <DeviceMgr.h>
#include <HostDefaults.h>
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
// paused, and Release frees the proxy with the object. Defaults: the
// interface's HostDefaults.h base, whose placeholder slots pass on here.
template <class Defaults>
class PausingProxy : public Defaults {
public:
    using Face = typename Defaults::Interface;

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

    int32_t Placeholder(typename Defaults::Operation operation, int) override { return Call(operation); }

    template <class C, class R, class... Params, class... Args>
    R Call(R (C::*operation)(Params...), Args... args) {
        return Paused(inner_, operation, args...);
    }

private:
    Face* inner_;
};

class PausingDeviceMgr final : public PausingProxy<DeviceMgrDefaults> {
public:
    using PausingProxy::PausingProxy;
    bool RegisterEventSink(IDeviceMgrEvent* sink) override { return Call(&IDeviceMgr::RegisterEventSink, sink); }
    bool UnregisterEventSink(IDeviceMgrEvent* sink) override { return Call(&IDeviceMgr::UnregisterEventSink, sink); }
};

class PausingProfile final : public PausingProxy<ProfileDefaults> {
public:
    using PausingProxy::PausingProxy;
    bool IsValid() override { return Call(&INetConnectProfile::IsValid); }
    const wchar_t* GetConnectText7() override { return Call(&INetConnectProfile::GetConnectText7); }
    const wchar_t* GetConnectText8() override { return Call(&INetConnectProfile::GetConnectText8); }
    const wchar_t* GetConnectText5() override { return Call(&INetConnectProfile::GetConnectText5); }
    const wchar_t* GetConnectOption2() override { return Call(&INetConnectProfile::GetConnectOption2); }
    const wchar_t* GetConnectOption1() override { return Call(&INetConnectProfile::GetConnectOption1); }
    const wchar_t* GetConnectText6() override { return Call(&INetConnectProfile::GetConnectText6); }
    const wchar_t* GetConnectText1() override { return Call(&INetConnectProfile::GetConnectText1); }
    const wchar_t* GetConnectText2() override { return Call(&INetConnectProfile::GetConnectText2); }
    const wchar_t* GetConnectText3() override { return Call(&INetConnectProfile::GetConnectText3); }
    const wchar_t* GetConnectText4() override { return Call(&INetConnectProfile::GetConnectText4); }
};

class PausingProfileMgr final : public PausingProxy<ProfileMgrDefaults> {
public:
    using PausingProxy::PausingProxy;
    // The profile comes behind a proxy of its own, made with the countdown
    // paused.
    INetConnectProfile* GetProfile(const wchar_t* connectionName, uint32_t value) override {
        allocfail::PauseCountdown pause;
        INetConnectProfile* profile = Call(&INetConnectProfileMgr::GetProfile, connectionName, value);
        return profile != nullptr ? new PausingProfile(profile) : nullptr;
    }
};

class PausingLocaleMgr final : public PausingProxy<LocaleMgrDefaults> {
public:
    using PausingProxy::PausingProxy;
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
class PausingHost final : public PluginHostDefaults {
public:
    explicit PausingHost(SampleHost& inner) : inner_(inner) {}

    void Release() override { Forward(&IPluginHost::Release); }
    int32_t GetLastError() override { return Forward(&IPluginHost::GetLastError); }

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

protected:
    int32_t Placeholder(Operation operation, int) override { return Forward(operation); }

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
