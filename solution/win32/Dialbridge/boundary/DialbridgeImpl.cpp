// The plug-in object's operations.
#include "DialbridgeImpl.h"

#include "ModuleGlobals.h"
#include "NDISServiceImpl.h"

CDialbridgeImpl* CDialbridgeImpl::Make() noexcept {
    void* memory = CoreAlloc(sizeof(CDialbridgeImpl));
    return memory != nullptr ? new (CoreAllocTag{}, memory) CDialbridgeImpl() : nullptr;
}

void CDialbridgeImpl::Release() {
    if (service != nullptr) {
        // The member is cleared before the delete, so code reached from the service's destructor
        // finds no service here.
        CNDISServiceImpl* gone = service;
        service = nullptr;
        delete gone;
    }
    // A later CreatePlugin makes a new object instead of handing out this one.
    if (g_pPlugin == this) {
        g_pPlugin = nullptr;
    }
    delete this;
}

void CDialbridgeImpl::SetHost(IPluginHost* host) {
    g_hostLink.SetHost(host);
}

bool CDialbridgeImpl::Initialize() {
    lastError = 0;
    // A repeated call keeps the existing service; after a failed Make the member stays null, so a
    // later call can try again.
    if (service == nullptr) {
        service = CNDISServiceImpl::Make();
        if (service == nullptr) {
            return false;
        }
    }
    return true;
}

bool CDialbridgeImpl::GetInterface(uint32_t number, IBaseInterface** out) {
    if (number == kInterfaceNDISService || number == kInterfaceNotifySink) {
        // Without a service, a known number leaves *out and lastError untouched, while an unknown
        // number nulls *out and sets lastError to -1.
        if (service == nullptr) {
            return false;
        }
        // With a null out the call just tells whether the interface is available.
        if (out != nullptr) {
            if (number == kInterfaceNDISService) {
                // The service reaches IBaseInterface through more than one base, so the typed
                // pointer selects which face *out receives.
                INDISService* face = service;
                *out = face;
            } else {
                INotifySink* face = service;
                *out = face;
            }
        }
        lastError = 0;
        return true;
    }
    if (out != nullptr) {
        *out = nullptr;
    }
    lastError = -1;
    return false;
}

uint32_t CDialbridgeImpl::GetPluginType() {
    lastError = 0;
    return kPluginType;
}

const char* CDialbridgeImpl::GetPluginGuid() {
    lastError = 0;
    return kPluginGuid;
}

uint32_t CDialbridgeImpl::GetPluginVersion() {
    lastError = 0;
    return kPluginVersion;
}

const char* CDialbridgeImpl::GetPluginName() {
    lastError = 0;
    return kModuleName;
}

void CDialbridgeImpl::OnDestroy() {
    // The service is told but kept: Release is what deletes it.
    if (service != nullptr) {
        service->OnPluginDestroy();
    }
}
