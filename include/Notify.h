// Host notifications delivered to a plug-in.
#pragma once

#include "BaseInterface.h"

// The host forwards the system's power broadcast with its two parameters.
inline constexpr uint32_t NTF_SYS_HIBERNATEMSG = 68;

// The interface number under which IBasePlugin::GetInterface hands out a
// plug-in's INotifySink face (as its IBaseInterface base).
inline constexpr uint32_t kInterfaceNotifySink = 0x6FFF0002u;  // 1878982658

// Receiver of the host's notifications. The host obtains it from the plug-in
// (as its IBaseInterface base) and turns it into INotifySink by a run-time
// cast. Its Release and GetLastError are those of the object that carries it.
class INotifySink : public virtual IBaseInterface {
public:
    // Delivers notification /*in*/ code with its two parameters. Host thread.
    // The result is advisory.
    virtual int32_t Notify(uint32_t code, uint32_t wParam, uint32_t lParam) = 0;

protected:
    ~INotifySink() = default;
};
