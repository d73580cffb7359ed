// Optional bases for a host's own objects: each answers the placeholder
// operations of one host interface, the ones that keep their slot in the
// virtual table but that no plug-in of this framework calls, so that a host
// class writes only the operations it uses:
//
//   class Host final : public PluginHostDefaults {
//   public:
//       void Release() override {}
//       int32_t GetLastError() override { return 0; }
//       int32_t QueryService(const char* id, uint32_t number, IBaseInterface** out) override;
//   };
//
// A class derived from one of these bases has the interface's table: its
// operations in the interface's slots, in the same order, and after them one
// slot of the base's own (Placeholder, below), which plug-ins never call.
//
// Every placeholder answers through Placeholder(operation, slot), which
// answers 0. A class that records such calls, or passes them on to another
// object of the same interface, overrides it: `operation` is the interface's
// member (call it on the other object), `slot` its slot number, counted from
// 1 as in the interface headers.
#pragma once

#include <cstdint>

#include "DeviceMgr.h"
#include "LocaleMgr.h"
#include "NetConnect.h"
#include "PluginHost.h"

template <class Face>
class PlaceholderSlots : public Face {
public:
    using Interface = Face;
    using Operation = int32_t (Face::*)();

protected:
    virtual int32_t Placeholder(Operation operation, int slot) {
        static_cast<void>(operation);
        static_cast<void>(slot);
        return 0;
    }

    ~PlaceholderSlots() = default;
};

class PluginHostDefaults : public PlaceholderSlots<IPluginHost> {
public:
    int32_t HostOperation03() override { return Placeholder(&IPluginHost::HostOperation03, 3); }
    int32_t HostOperation04() override { return Placeholder(&IPluginHost::HostOperation04, 4); }
    int32_t HostOperation05() override { return Placeholder(&IPluginHost::HostOperation05, 5); }
    int32_t HostOperation06() override { return Placeholder(&IPluginHost::HostOperation06, 6); }
    int32_t HostOperation07() override { return Placeholder(&IPluginHost::HostOperation07, 7); }
    int32_t HostOperation08() override { return Placeholder(&IPluginHost::HostOperation08, 8); }
    int32_t HostOperation09() override { return Placeholder(&IPluginHost::HostOperation09, 9); }
    int32_t HostOperation10() override { return Placeholder(&IPluginHost::HostOperation10, 10); }
    int32_t HostOperation11() override { return Placeholder(&IPluginHost::HostOperation11, 11); }
    int32_t HostOperation12() override { return Placeholder(&IPluginHost::HostOperation12, 12); }
    int32_t HostOperation13() override { return Placeholder(&IPluginHost::HostOperation13, 13); }
    int32_t HostOperation14() override { return Placeholder(&IPluginHost::HostOperation14, 14); }

protected:
    ~PluginHostDefaults() = default;
};

class DeviceMgrDefaults : public PlaceholderSlots<IDeviceMgr> {
public:
    int32_t DeviceMgrOperation03() override { return Placeholder(&IDeviceMgr::DeviceMgrOperation03, 3); }
    int32_t DeviceMgrOperation04() override { return Placeholder(&IDeviceMgr::DeviceMgrOperation04, 4); }
    int32_t DeviceMgrOperation05() override { return Placeholder(&IDeviceMgr::DeviceMgrOperation05, 5); }
    int32_t DeviceMgrOperation06() override { return Placeholder(&IDeviceMgr::DeviceMgrOperation06, 6); }
    int32_t DeviceMgrOperation07() override { return Placeholder(&IDeviceMgr::DeviceMgrOperation07, 7); }
    int32_t DeviceMgrOperation08() override { return Placeholder(&IDeviceMgr::DeviceMgrOperation08, 8); }
    int32_t DeviceMgrOperation09() override { return Placeholder(&IDeviceMgr::DeviceMgrOperation09, 9); }
    int32_t DeviceMgrOperation10() override { return Placeholder(&IDeviceMgr::DeviceMgrOperation10, 10); }
    int32_t DeviceMgrOperation11() override { return Placeholder(&IDeviceMgr::DeviceMgrOperation11, 11); }
    int32_t DeviceMgrOperation12() override { return Placeholder(&IDeviceMgr::DeviceMgrOperation12, 12); }
    int32_t DeviceMgrOperation13() override { return Placeholder(&IDeviceMgr::DeviceMgrOperation13, 13); }
    int32_t DeviceMgrOperation14() override { return Placeholder(&IDeviceMgr::DeviceMgrOperation14, 14); }
    int32_t DeviceMgrOperation15() override { return Placeholder(&IDeviceMgr::DeviceMgrOperation15, 15); }

protected:
    ~DeviceMgrDefaults() = default;
};

class ProfileMgrDefaults : public PlaceholderSlots<INetConnectProfileMgr> {
public:
    int32_t ProfileMgrOperation03() override { return Placeholder(&INetConnectProfileMgr::ProfileMgrOperation03, 3); }

protected:
    ~ProfileMgrDefaults() = default;
};

class ProfileDefaults : public PlaceholderSlots<INetConnectProfile> {
public:
    int32_t ProfileOperation04() override { return Placeholder(&INetConnectProfile::ProfileOperation04, 4); }
    int32_t ProfileOperation05() override { return Placeholder(&INetConnectProfile::ProfileOperation05, 5); }
    int32_t ProfileOperation06() override { return Placeholder(&INetConnectProfile::ProfileOperation06, 6); }
    int32_t ProfileOperation07() override { return Placeholder(&INetConnectProfile::ProfileOperation07, 7); }
    int32_t ProfileOperation08() override { return Placeholder(&INetConnectProfile::ProfileOperation08, 8); }
    int32_t ProfileOperation11() override { return Placeholder(&INetConnectProfile::ProfileOperation11, 11); }
    int32_t ProfileOperation12() override { return Placeholder(&INetConnectProfile::ProfileOperation12, 12); }

protected:
    ~ProfileDefaults() = default;
};

class LocaleMgrDefaults : public PlaceholderSlots<ILocaleMgrService> {
public:
    int32_t LocaleOperation03() override { return Placeholder(&ILocaleMgrService::LocaleOperation03, 3); }
    int32_t LocaleOperation04() override { return Placeholder(&ILocaleMgrService::LocaleOperation04, 4); }
    int32_t LocaleOperation05() override { return Placeholder(&ILocaleMgrService::LocaleOperation05, 5); }
    int32_t LocaleOperation06() override { return Placeholder(&ILocaleMgrService::LocaleOperation06, 6); }

protected:
    ~LocaleMgrDefaults() = default;
};
