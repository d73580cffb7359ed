// The network connection service and the record sets it hands out.
#pragma once

#include "BaseInterface.h"

// A set of records read by cursor. Used by one thread at a time.
class IRecordSet : public IBaseInterface {
public:
    // 3: Places the cursor on the first record; false when the set is empty.
    virtual bool MoveFirst() = 0;
    // 4: Advances the cursor; false once it has passed the last record.
    virtual bool MoveNext() = 0;

protected:
    ~IRecordSet() = default;
};

// Connection status records. Ownership: a set returned by a query belongs to
// the caller, who ends it with Release(); a set passed to a listener is lent
// for that call only. Text pointers stay valid until Release(). At the end of
// the set the getters answer "" and 0.
class INetConnectStatus : public IRecordSet {
public:
    // 5: The connection name of the current record.
    virtual const wchar_t* GetConnectName() = 0;
    // 6: The device name of the current record.
    virtual const wchar_t* GetDeviceName() = 0;
    // 7: The status code: 0 not connected, 1 connected, 5 set-up failed,
    //    7 refused with library error 38.
    virtual int32_t GetStatus() = 0;
    // 8: The numeric connection type; 2 for NDIS.
    virtual int32_t GetConnectType() = 0;
    // 9: Reserved; 0.
    virtual int32_t GetReserved() = 0;

protected:
    ~INetConnectStatus() = default;
};

// Data device records; ownership as for INetConnectStatus.
class INetConnectDeviceList : public IRecordSet {
public:
    // 5: The device name of the current record.
    virtual const wchar_t* GetDeviceName() = 0;
    // 6: The connection type name of the current record ("NDIS").
    virtual const wchar_t* GetConnectTypeName() = 0;
    // 7: The device status of the current record (-1: not known).
    virtual int32_t GetStatus() = 0;
    // 8: The numeric connection type; 2 for NDIS.
    virtual int32_t GetConnectType() = 0;

protected:
    ~INetConnectDeviceList() = default;
};

// A listener for connection reports, implemented by the host. Called on the
// thread that reports: a host thread inside Connect or Disconnect, the
// service's worker thread, or the connection library's callback thread.
// A listener should not throw. Where the module can catch what it throws (a
// host sharing its C++ runtime, or a module built in the host's ABI), the
// listener misses only that call: the report goes on to the next listener.
class INetConnectEvent {
public:
    // 1: A status report. /*in*/ status is lent for the call only.
    virtual void OnConnectStatus(INetConnectStatus* status) = 0;
    // 2: A user message. /*in*/ text is valid for the call only.
    virtual void OnMessage(const wchar_t* text) = 0;

protected:
    ~INetConnectEvent() = default;
};

// Operations common to network connection services.
class INetConnectBase : public IBaseInterface {
public:
    // 3: Starts a connection for the profile /*in*/ connectionName (may be
    //    null). True when the request was handed to the connection library;
    //    the outcome is reported to the listeners later. False otherwise,
    //    memory exhaustion included. Any host thread.
    virtual bool Connect(const wchar_t* connectionName) = 0;
    // 4: Tears the connection down and reports status 0. Always true.
    virtual bool Disconnect(uint32_t value) = 0;
    // 5: Cancels an attempt in progress; the library's result.
    virtual int32_t CancelConnect() = 0;
    // 6: A new set with one record while connected, else null (also when
    //    memory is exhausted). The caller owns the set.
    virtual INetConnectStatus* GetConnectStatus() = 0;

protected:
    ~INetConnectBase() = default;
};

// The NDIS connection service. Ownership: the plug-in object owns it;
// Release() on this face does nothing, and the service lives until the
// plug-in object is released.
class INDISService : public INetConnectBase {
public:
    // 7: A new set with every data device the library names, or null before
    //    the first Connect or when memory is exhausted. The caller owns the set.
    virtual INetConnectDeviceList* GetDeviceList() = 0;
    // 8: Registers /*in*/ sink (not owned; duplicates allowed). False for null
    //    and when memory is exhausted (not registered).
    virtual bool AddEventSink(INetConnectEvent* sink) = 0;
    // 9: Removes every registration of /*in*/ sink; needs no memory, so it
    //    never fails for want of it. No broadcast that starts after it returns
    //    calls the sink. False for null.
    virtual bool RemoveEventSink(INetConnectEvent* sink) = 0;
    // 10: Used by the plug-in object alone.
    virtual ~INDISService() = default;
};

// A connection profile of the host. Text operations return a NUL-terminated
// text owned by the profile, or null; callers copy it at once. Ownership: the
// profile manager hands it out; the receiver ends it with Release().
class INetConnectProfile : public IBaseInterface {
public:
    // 3: Whether the profile can be used for a connection.
    virtual bool IsValid() = 0;
    virtual int32_t ProfileOperation04() = 0;
    virtual int32_t ProfileOperation05() = 0;
    virtual int32_t ProfileOperation06() = 0;
    virtual int32_t ProfileOperation07() = 0;
    virtual int32_t ProfileOperation08() = 0;
    virtual const wchar_t* GetConnectText7() = 0;  // 9
    virtual const wchar_t* GetConnectText8() = 0;  // 10
    virtual int32_t ProfileOperation11() = 0;
    virtual int32_t ProfileOperation12() = 0;
    virtual const wchar_t* GetConnectText5() = 0;    // 13
    virtual const wchar_t* GetConnectOption2() = 0;  // 14
    virtual const wchar_t* GetConnectOption1() = 0;  // 15
    virtual const wchar_t* GetConnectText6() = 0;    // 16
    virtual const wchar_t* GetConnectText1() = 0;    // 17
    virtual const wchar_t* GetConnectText2() = 0;    // 18
    virtual const wchar_t* GetConnectText3() = 0;    // 19
    virtual const wchar_t* GetConnectText4() = 0;    // 20

protected:
    ~INetConnectProfile() = default;
};

// The host's connection profile manager. Obtained by lookup; each use ends
// with Release(), after which the pointer is dead.
class INetConnectProfileMgr : public IBaseInterface {
public:
    virtual int32_t ProfileMgrOperation03() = 0;
    // 4: The profile named /*in*/ connectionName (may be null), or null. The
    //    caller owns the returned profile.
    virtual INetConnectProfile* GetProfile(const wchar_t* connectionName, uint32_t value) = 0;

protected:
    ~INetConnectProfileMgr() = default;
};
