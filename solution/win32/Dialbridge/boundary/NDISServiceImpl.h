// The NDIS connection service as the host sees it: its three faces, each
// operation a call into the core (core/CoreService.h) through the waist.
#pragma once

#include <DeviceMgr.h>
#include <NetConnect.h>
#include <Notify.h>

#include <cstdint>

#include "CoreAllocated.h"
#include "WaistGuard.h"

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
    DIALBRIDGE_CORE_ALLOCATED

public:
    // A new service, registered with the host's device manager if there is
    // one; null when it cannot be made.
    static CNDISServiceImpl* Make() noexcept;
    ~CNDISServiceImpl() override;
    CNDISServiceImpl(const CNDISServiceImpl&) = delete;
    CNDISServiceImpl& operator=(const CNDISServiceImpl&) = delete;

    // IBaseInterface, on both faces: the service lives until the plug-in
    // object destroys it.
    void Release() override {}
    int32_t GetLastError() override { return 0; }

    // INDISService
    bool Connect(const wchar_t* connectionName) override { return CoreConnect(core_, connectionName) == WAIST_DONE; }
    bool Disconnect(uint32_t value) override { return CoreDisconnect(core_, value) == WAIST_DONE; }
    int32_t CancelConnect() override;
    INetConnectStatus* GetConnectStatus() override;
    INetConnectDeviceList* GetDeviceList() override;
    bool AddEventSink(INetConnectEvent* sink) override { return CoreAddEventSink(core_, sink) == WAIST_DONE; }
    bool RemoveEventSink(INetConnectEvent* sink) override { return CoreRemoveEventSink(core_, sink) == WAIST_DONE; }

    // INotifySink
    int32_t Notify(uint32_t code, uint32_t wParam, uint32_t lParam) override {
        if (code == NTF_SYS_HIBERNATEMSG) {
            CoreHibernateNotice(core_, wParam, lParam);
        }
        return 0;
    }

    // IDeviceMgrEvent
    bool OnDeviceMgrEvent(uint32_t, uint32_t) override { return true; }

    // The host's destroy notice: leave the device manager, stop the worker.
    void OnPluginDestroy() WAIST_NOEXCEPT;

private:
    friend struct ServiceTestPeer;  // the module's own tests reach the core

    CNDISServiceImpl() noexcept = default;

    // Registers the IDeviceMgrEvent face with the host's device manager, or
    // unregisters it; nothing when there is none or it throws.
    void RegisterWithDeviceMgr(bool registering) WAIST_NOEXCEPT;

    CoreService* core_ = nullptr;
};
