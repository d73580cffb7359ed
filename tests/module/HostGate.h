// An allocation-failure sweep over the module's own allocations. The sample
// host and the recording listener allocate for their bookkeeping, also in
// Release, and are not built to fail there (nor is a failure inside the host
// the module's to handle). So the module reaches them through proxies that
// pause the calling thread's countdown for the length of each host call and
// resume it afterwards with the numbering unchanged.
#pragma once

#include <LocaleMgr.h>
#include <NetConnect.h>
#include <PluginHost.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <exception>

#include "AllocFailure.h"
#include "RecordingListener.h"
#include "SampleHost.h"

namespace moduletest {

// The countdown of one sweep run, with pauses. Used on one thread.
class AllocGate {
public:
    // Arms the run that fails the module's `failAt`-th allocation.
    static void Begin(int64_t failAt) {
        State& state = Get();
        state = State{};
        state.target = failAt;
        state.active = true;
        Arm();
    }

    // Disarms; true when a failure was injected in the run.
    static bool End() {
        PauseNow();
        State& state = Get();
        state.active = false;
        return state.injected;
    }

    // Pauses the countdown while it lives.
    class Pause {
    public:
        Pause() { PauseNow(); }
        ~Pause() { Resume(); }
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;
    };

private:
    struct State {
        bool active = false;
        bool injected = false;
        int depth = 0;
        int64_t target = 0;  // the failing allocation, counted from the last Arm
        uint64_t allocationsAtArm = 0;
    };

    static State& Get() {
        static State state;
        return state;
    }

    static void Arm() {
        State& state = Get();
        state.allocationsAtArm = allocfail::ThreadAllocationCounts().allocations;
        allocfail::Arm(allocfail::Mode::FailNth, state.target);
    }

    static void PauseNow() {
        State& state = Get();
        if (!state.active || state.depth++ > 0 || state.injected) {
            return;
        }
        state.injected = allocfail::Disarm();
        const uint64_t used = allocfail::ThreadAllocationCounts().allocations - state.allocationsAtArm;
        state.target -= static_cast<int64_t>(used);
    }

    static void Resume() {
        State& state = Get();
        if (!state.active || --state.depth > 0 || state.injected) {
            return;
        }
        Arm();
    }
};

struct GatedStep {
    int64_t failAt = 0;
    bool injected = false;
    std::exception_ptr escaped;
};

// Runs `operation` with the module's 1st, 2nd, 3rd ... allocation failing
// until a run completes untouched; `check` runs disarmed after each run. The
// number of failure points.
template <class Operation, class Check>
int64_t SweepModuleAllocations(Operation operation, Check check) {
    for (int64_t failAt = 1; failAt <= 100000; ++failAt) {
        GatedStep step;
        step.failAt = failAt;
        AllocGate::Begin(failAt);
        try {
            operation();
        } catch (...) {
            step.escaped = std::current_exception();
        }
        step.injected = AllocGate::End();
        check(step);
        if (!step.injected) {
            return failAt - 1;
        }
    }
    ADD_FAILURE() << "the operation still allocated after 100000 failure points";
    return -1;
}

class GatedLocaleMgr final : public ILocaleMgrService {
public:
    explicit GatedLocaleMgr(ILocaleMgrService* inner) : inner_(inner) {}
    void Release() override {
        AllocGate::Pause pause;
        inner_->Release();
        delete this;
    }
    int32_t GetLastError() override { return Forward(&ILocaleMgrService::GetLastError); }
    int32_t LocaleOperation03() override { return Forward(&ILocaleMgrService::LocaleOperation03); }
    int32_t LocaleOperation04() override { return Forward(&ILocaleMgrService::LocaleOperation04); }
    int32_t LocaleOperation05() override { return Forward(&ILocaleMgrService::LocaleOperation05); }
    int32_t LocaleOperation06() override { return Forward(&ILocaleMgrService::LocaleOperation06); }
    const wchar_t* GetString(const wchar_t* id, const wchar_t* module, uint32_t value) override {
        AllocGate::Pause pause;
        return inner_->GetString(id, module, value);
    }

private:
    ~GatedLocaleMgr() = default;
    template <class R, class C>
    R Forward(R (C::*operation)()) {
        AllocGate::Pause pause;
        return (inner_->*operation)();
    }
    ILocaleMgrService* inner_;
};

class GatedProfile final : public INetConnectProfile {
public:
    explicit GatedProfile(INetConnectProfile* inner) : inner_(inner) {}
    void Release() override {
        AllocGate::Pause pause;
        inner_->Release();
        delete this;
    }
    int32_t GetLastError() override { return Forward(&INetConnectProfile::GetLastError); }
    bool IsValid() override { return Forward(&INetConnectProfile::IsValid); }
    int32_t ProfileOperation04() override { return Forward(&INetConnectProfile::ProfileOperation04); }
    int32_t ProfileOperation05() override { return Forward(&INetConnectProfile::ProfileOperation05); }
    int32_t ProfileOperation06() override { return Forward(&INetConnectProfile::ProfileOperation06); }
    int32_t ProfileOperation07() override { return Forward(&INetConnectProfile::ProfileOperation07); }
    int32_t ProfileOperation08() override { return Forward(&INetConnectProfile::ProfileOperation08); }
    const wchar_t* GetConnectText7() override { return Forward(&INetConnectProfile::GetConnectText7); }
    const wchar_t* GetConnectText8() override { return Forward(&INetConnectProfile::GetConnectText8); }
    int32_t ProfileOperation11() override { return Forward(&INetConnectProfile::ProfileOperation11); }
    int32_t ProfileOperation12() override { return Forward(&INetConnectProfile::ProfileOperation12); }
    const wchar_t* GetConnectText5() override { return Forward(&INetConnectProfile::GetConnectText5); }
    const wchar_t* GetConnectOption2() override { return Forward(&INetConnectProfile::GetConnectOption2); }
    const wchar_t* GetConnectOption1() override { return Forward(&INetConnectProfile::GetConnectOption1); }
    const wchar_t* GetConnectText6() override { return Forward(&INetConnectProfile::GetConnectText6); }
    const wchar_t* GetConnectText1() override { return Forward(&INetConnectProfile::GetConnectText1); }
    const wchar_t* GetConnectText2() override { return Forward(&INetConnectProfile::GetConnectText2); }
    const wchar_t* GetConnectText3() override { return Forward(&INetConnectProfile::GetConnectText3); }
    const wchar_t* GetConnectText4() override { return Forward(&INetConnectProfile::GetConnectText4); }

private:
    ~GatedProfile() = default;
    template <class R, class C>
    R Forward(R (C::*operation)()) {
        AllocGate::Pause pause;
        return (inner_->*operation)();
    }
    INetConnectProfile* inner_;
};

class GatedProfileMgr final : public INetConnectProfileMgr {
public:
    explicit GatedProfileMgr(INetConnectProfileMgr* inner) : inner_(inner) {}
    void Release() override {
        AllocGate::Pause pause;
        inner_->Release();
        delete this;
    }
    int32_t GetLastError() override {
        AllocGate::Pause pause;
        return inner_->GetLastError();
    }
    int32_t ProfileMgrOperation03() override {
        AllocGate::Pause pause;
        return inner_->ProfileMgrOperation03();
    }
    INetConnectProfile* GetProfile(const wchar_t* connectionName, uint32_t value) override {
        AllocGate::Pause pause;
        INetConnectProfile* profile = inner_->GetProfile(connectionName, value);
        return profile != nullptr ? new GatedProfile(profile) : nullptr;
    }

private:
    ~GatedProfileMgr() = default;
    INetConnectProfileMgr* inner_;
};

// The host object the module is given during a sweep. The locale and profile
// managers it hands out are proxies; other services are the host's own
// (the module does not use them inside the operations swept).
class GatedHost final : public IPluginHost {
public:
    explicit GatedHost(SampleHost& inner) : inner_(inner) {}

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

    int32_t QueryService(const char* id, uint32_t number, IBaseInterface** out) override {
        AllocGate::Pause pause;
        const int32_t result = inner_.QueryService(id, number, out);
        if (out == nullptr || *out == nullptr || id == nullptr) {
            return result;
        }
        if (std::strcmp(id, HostService::kLocaleMgrId) == 0) {
            if (auto* locale = dynamic_cast<ILocaleMgrService*>(*out)) {
                ILocaleMgrService* proxy = new GatedLocaleMgr(locale);
                *out = proxy;
            }
        } else if (std::strcmp(id, HostService::kProfileMgrId) == 0) {
            if (auto* profiles = dynamic_cast<INetConnectProfileMgr*>(*out)) {
                INetConnectProfileMgr* proxy = new GatedProfileMgr(profiles);
                *out = proxy;
            }
        }
        return result;
    }

private:
    template <class R, class C>
    R Forward(R (C::*operation)()) {
        AllocGate::Pause pause;
        IPluginHost& host = inner_;
        return (host.*operation)();
    }
    SampleHost& inner_;
};

class GatedListener final : public INetConnectEvent {
public:
    explicit GatedListener(RecordingListener& inner) : inner_(inner) {}
    void OnConnectStatus(INetConnectStatus* status) override {
        AllocGate::Pause pause;
        inner_.OnConnectStatus(status);
    }
    void OnMessage(const wchar_t* text) override {
        AllocGate::Pause pause;
        inner_.OnMessage(text);
    }

private:
    RecordingListener& inner_;
};

}  // namespace moduletest
