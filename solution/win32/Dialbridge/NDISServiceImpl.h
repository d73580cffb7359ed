// The NDIS connection service: the host's connection operations over the
// connection library, the listeners and their broadcasts, the hibernate
// pass-through and the worker thread that notices a dropped connection.
#pragma once

#include <DeviceMgr.h>
#include <EasyUseThread.h>
#include <NetConnect.h>
#include <Notify.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NDISConnectStatusImpl.h"

// Made by the plug-in object's Initialize and destroyed by its Release.
//
// Threads: every operation may be called on any host thread. Listeners are
// called on the reporting thread (the host thread inside Connect or
// Disconnect, the worker thread, the library's callback thread) with no lock
// of the service held. A broadcast calls the listeners registered when it
// began; a listener added or removed meanwhile (from any thread, the listener
// itself included) takes part from the next broadcast on. RemoveEventSink does
// not wait for broadcasts in progress on other threads: a removed listener
// must stay alive until the plug-in object's Release has returned. After
// that, nothing of the module calls it.
class CNDISServiceImpl : public INDISService, public INotifySink, public IDeviceMgrEvent {
public:
    CNDISServiceImpl();
    ~CNDISServiceImpl() override;
    CNDISServiceImpl(const CNDISServiceImpl&) = delete;
    CNDISServiceImpl& operator=(const CNDISServiceImpl&) = delete;

    // IBaseInterface, on both faces: the service lives until the plug-in
    // object destroys it.
    void Release() override {}
    int32_t GetLastError() override { return 0; }

    // INDISService
    bool Connect(const wchar_t* connectionName) override;
    bool Disconnect(uint32_t value) override;
    int32_t CancelConnect() override;
    INetConnectStatus* GetConnectStatus() override;
    INetConnectDeviceList* GetDeviceList() override;
    bool AddEventSink(INetConnectEvent* sink) override;
    bool RemoveEventSink(INetConnectEvent* sink) override;

    // INotifySink
    int32_t Notify(uint32_t code, uint32_t wParam, uint32_t lParam) override;

    // IDeviceMgrEvent
    bool OnDeviceMgrEvent(uint32_t event, uint32_t value) override;

    // The host's destroy notice: leave the device manager, stop the worker.
    void OnPluginDestroy();

    // Hands `status` to every listener, then releases it (also when a
    // listener throws; the exception then passes on and later listeners are
    // not called). The caller gives the set up with the call.
    void BroadcastStatus(INetConnectStatus* status);
    // Hands `text` to every listener.
    void BroadcastMessage(std::wstring text);

    // The progress callback's report, reached through the process-wide
    // service pointer.
    void ReportConnectProgress(int32_t progress, int32_t error);

    // The worker thread's body.
    void DoDetectConnectThread();

    // The name kept by the latest Connect.
    std::wstring GetConnectionName() const;

    // The worker thread object, for the service's own tests.
    CEasyUseThread<CNDISServiceImpl, void>* DetectThread() const { return detectThread; }
    HANDLE ConnectEvent() const { return connectEvent; }

private:
    using SinkList = std::vector<INetConnectEvent*>;

    void RegisterWithDeviceMgr(bool registering);
    void EnsureLibraryInUse();
    void SetConnectionName(const std::wstring& name);
    std::shared_ptr<const SinkList> SnapshotSinks() const;
    // A status set with `record` in it, broadcast; an append that failed
    // leaves nothing to report, and no listener sees an empty report.
    void BroadcastStatusRecord(const ConnectStatusRecord& record);
    // A record of the given name and status for device 0.
    static ConnectStatusRecord MakeStatusRecord(const std::wstring& connectName, int32_t status);

    // guarded by sinksMutex: the list is replaced, never changed in place,
    // so a broadcast reads a snapshot without holding the lock.
    std::shared_ptr<const SinkList> eventSinks;
    CEasyUseThread<CNDISServiceImpl, void>* detectThread = nullptr;
    // Owned by the worker body while it runs; by the destructor afterwards.
    HANDLE connectEvent = nullptr;
    std::atomic<bool> libraryInUse{false};
    std::wstring connectionName;  // guarded by sinksMutex

    mutable std::mutex sinksMutex;
    std::mutex firstUseMutex;  // serialises the first Connect's set-up
};

// The progress callback handed to every NdisConnect.
void CALLBACK ConnectProgressCallback(uint32_t, int32_t progress, int32_t error);

// The process-wide service pointer. Set by the constructor; cleared by the
// destructor, which first waits until no progress callback still uses the
// service. ServiceUse holds the service for the length of one use.
class ServiceUse {
public:
    ServiceUse() noexcept;
    ~ServiceUse();
    ServiceUse(const ServiceUse&) = delete;
    ServiceUse& operator=(const ServiceUse&) = delete;
    CNDISServiceImpl* get() const noexcept { return service_; }

private:
    CNDISServiceImpl* service_;
};

// The service that the process-wide pointer names now (null when none), for
// tests and diagnostics; it may be gone as soon as it is returned.
CNDISServiceImpl* CurrentServicePointer() noexcept;
