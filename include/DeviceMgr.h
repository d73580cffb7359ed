// The host's device manager and the listener interface it calls.
#pragma once

#include "BaseInterface.h"

// Receives the device manager's events. Implemented by plug-ins.
class IDeviceMgrEvent {
public:
    // 1: A device event; the meaning of the two arguments is the host's.
    //    Called on the host's thread.
    virtual bool OnDeviceMgrEvent(uint32_t event, uint32_t value) = 0;

protected:
    ~IDeviceMgrEvent() = default;
};

// The host's device manager. A plug-in obtains it by lookup and ends each use
// with Release(); the pointer is dead afterwards.
class IDeviceMgr : public IBaseInterface {
public:
    virtual int32_t DeviceMgrOperation03() = 0;
    virtual int32_t DeviceMgrOperation04() = 0;
    virtual int32_t DeviceMgrOperation05() = 0;
    virtual int32_t DeviceMgrOperation06() = 0;
    virtual int32_t DeviceMgrOperation07() = 0;
    virtual int32_t DeviceMgrOperation08() = 0;
    virtual int32_t DeviceMgrOperation09() = 0;
    virtual int32_t DeviceMgrOperation10() = 0;
    virtual int32_t DeviceMgrOperation11() = 0;
    virtual int32_t DeviceMgrOperation12() = 0;
    virtual int32_t DeviceMgrOperation13() = 0;
    virtual int32_t DeviceMgrOperation14() = 0;
    virtual int32_t DeviceMgrOperation15() = 0;
    // 16: Adds /*in*/ sink to the manager's listeners; the result is advisory.
    virtual bool RegisterEventSink(IDeviceMgrEvent* sink) = 0;
    // 17: Removes /*in*/ sink from the manager's listeners.
    virtual bool UnregisterEventSink(IDeviceMgrEvent* sink) = 0;

protected:
    ~IDeviceMgr() = default;
};
