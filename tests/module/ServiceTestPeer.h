// What the module's own tests look at behind the service's faces: the core,
// its worker thread and the event the worker waits on.
#pragma once

#include <EasyUseThread.h>
#include <windows.h>

#include "CoreService.h"
#include "NDISServiceImpl.h"

struct ServiceTestPeer {
    static CoreService* Core(const CNDISServiceImpl& service) noexcept { return service.core_; }
    static CEasyUseThread<CoreService, void>* DetectThread(const CNDISServiceImpl& service) noexcept {
        return service.core_->detectThread;
    }
    static HANDLE ConnectEvent(const CNDISServiceImpl& service) noexcept { return service.core_->connectEvent; }
};
