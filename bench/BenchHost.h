// The module in-process for the benchmarks and the OnDestroy probe: the
// sample host and the simulated library set up as a host would have them,
// with their records and call log off so that long runs do not grow, the
// plug-in made, hosted and initialised, and helpers for timing samples.
// No dependency on Google Benchmark: the Windows probe uses it too.
#pragma once

#include <BasePlugin.h>
#include <NetConnect.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "NdisSim.hpp"
#include "SampleHost.h"

extern "C" IBasePlugin* CreatePlugin();

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Microseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::micro>(duration).count();
}

inline double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Nearest-rank percentile of `samples` (any order); 0 for none.
inline double Percentile(std::vector<double> samples, double fraction) {
    if (samples.empty()) {
        return 0.0;
    }
    std::sort(samples.begin(), samples.end());
    const auto count = static_cast<double>(samples.size());
    auto rank = static_cast<size_t>(fraction * count + 0.999999);
    rank = std::clamp<size_t>(rank, 1, samples.size());
    return samples[rank - 1];
}

inline double Max(const std::vector<double>& samples) {
    return samples.empty() ? 0.0 : *std::max_element(samples.begin(), samples.end());
}

inline constexpr const wchar_t* kProfileName = L"Internet";

// The library's devices: an Ethernet adapter first, the data modem second,
// so that Connect searches and selects as it does on a typical machine.
inline void SetTypicalDevices() {
    ndissim::SetDevices({"Ethernet adapter", "Data modem VORTAN 7"});
}

// A listener that does what a host's listener does at the least: reads the
// status it is lent.
class ReadingListener final : public INetConnectEvent {
public:
    void OnConnectStatus(INetConnectStatus* status) override {
        if (status != nullptr && status->MoveFirst()) {
            lastStatus_ = status->GetStatus();
        }
    }
    void OnMessage(const wchar_t*) override {}
    int32_t LastStatus() const { return lastStatus_; }

private:
    int32_t lastStatus_ = -1;
};

// The plug-in made by `create` with the sample host, hosted and initialised
// with `profile` as the profile kProfileName; any connection library.
class PluginHost {
public:
    PluginHost(CreatePluginFn create, const ProfileData& profile) {
        host_.SetRecording(false);
        host_.SetDialbridgeMessages();
        host_.SetProfile(kProfileName, profile);

        plugin_ = create();
        if (plugin_ == nullptr) {
            throw std::runtime_error("CreatePlugin failed");
        }
        plugin_->SetHost(host_.Host());
        IBaseInterface* face = nullptr;
        if (!plugin_->Initialize() || !plugin_->GetInterface(kInterfaceNDISService, &face)) {
            ReleasePlugin();
            throw std::runtime_error("the plug-in did not initialise");
        }
        service_ = dynamic_cast<INDISService*>(face);
        destroy_ = dynamic_cast<IDestroyEvent*>(plugin_);
        if (service_ == nullptr || destroy_ == nullptr) {
            ReleasePlugin();
            throw std::runtime_error("the plug-in's faces are missing");
        }
    }

    ~PluginHost() { ReleasePlugin(); }

    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    SampleHost& Host() { return host_; }
    INDISService& Service() { return *service_; }
    IDestroyEvent& Destroy() { return *destroy_; }

    // OnDestroy (unless done already) and Release, as a host ends a plug-in.
    void ReleasePlugin() {
        if (plugin_ == nullptr) {
            return;
        }
        if (destroy_ != nullptr && !destroyed_) {
            destroy_->OnDestroy();
        }
        plugin_->SetHost(nullptr);
        plugin_->Release();
        plugin_ = nullptr;
        service_ = nullptr;
        destroy_ = nullptr;
    }

    // OnDestroy alone, timed by the caller; Release follows in ReleasePlugin.
    void OnDestroy() {
        destroy_->OnDestroy();
        destroyed_ = true;
    }

private:
    SampleHost host_;
    IBasePlugin* plugin_ = nullptr;
    INDISService* service_ = nullptr;
    IDestroyEvent* destroy_ = nullptr;
    bool destroyed_ = false;
};

// The simulated library reset, quiet and with the typical devices, for as
// long as it lives.
struct SimulatorSetUp {
    SimulatorSetUp() {
        NdisSimReset();
        NdisSimSetLogging(0);
        SetTypicalDevices();
    }
    ~SimulatorSetUp() { NdisSimReset(); }
    SimulatorSetUp(const SimulatorSetUp&) = delete;
    SimulatorSetUp& operator=(const SimulatorSetUp&) = delete;
};

// The plug-in with the sample host and the simulated library. With
// `connect`, one Connect is made (the library accepts at once and reports
// nothing), which starts the detection thread, and the constructor returns
// once that thread has registered its event with the library.
class HostedModule : private SimulatorSetUp, public PluginHost {
public:
    explicit HostedModule(bool connect = true) : PluginHost(&CreatePlugin, TypicalProfile()) {
        if (connect) {
            ConnectAndWaitForDetection();
        }
    }

    // The event that the detection thread registered; the library sets it
    // when the connection drops.
    HANDLE ConnectEvent() const { return connectEvent_; }

private:
    static void Observe(const NdisSimCall* call, void* context) {
        if (call->function != NDISSIM_CONNECTION_NOTIFICATION) {
            return;
        }
        auto* self = static_cast<HostedModule*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->connectEvent_ = call->event;
        self->registered_ = true;
        self->changed_.notify_all();
    }

    void ConnectAndWaitForDetection() {
        NdisSimSetObserver(&HostedModule::Observe, this);
        const bool accepted = Service().Connect(kProfileName);
        bool registered = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            registered = changed_.wait_for(lock, std::chrono::seconds(30), [this] { return registered_; });
        }
        NdisSimSetObserver(nullptr, nullptr);
        if (!accepted || !registered) {
            ReleasePlugin();
            throw std::runtime_error("Connect did not start the detection thread");
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    HANDLE connectEvent_ = nullptr;  // guarded by mutex_ until registered_
    bool registered_ = false;        // guarded by mutex_
};

// Waits until the detection thread has reset its event after a report, so
// that the next setting is a report of its own.
inline void WaitForReset(HANDLE event) {
    while (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) {
        std::this_thread::yield();
    }
}

}  // namespace bench
