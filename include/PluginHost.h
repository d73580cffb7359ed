// The host object handed to a plug-in with IBasePlugin::SetHost, and the
// host services a plug-in can look up through it.
#pragma once

#include "BaseInterface.h"

// The host application's object. Owned by the host; a plug-in never releases
// it. Only QueryService is used by plug-ins of this framework; the other
// operations keep their slots so that the table matches the host's.
class IPluginHost : public IBaseInterface {
public:
    virtual int32_t HostOperation03() = 0;
    virtual int32_t HostOperation04() = 0;
    virtual int32_t HostOperation05() = 0;
    virtual int32_t HostOperation06() = 0;
    virtual int32_t HostOperation07() = 0;
    virtual int32_t HostOperation08() = 0;
    virtual int32_t HostOperation09() = 0;
    virtual int32_t HostOperation10() = 0;
    virtual int32_t HostOperation11() = 0;
    virtual int32_t HostOperation12() = 0;
    virtual int32_t HostOperation13() = 0;
    virtual int32_t HostOperation14() = 0;
    // 15: Looks a host service up by identifier and interface number.
    //     /*in*/ id: the service's identifier string; /*out*/ out: the
    //     service, or null when the host has none. The result is advisory:
    //     callers set *out to null first and look only at *out. Any thread.
    virtual int32_t QueryService(const char* id, uint32_t number, IBaseInterface** out) = 0;

protected:
    ~IPluginHost() = default;
};

// Identifiers and interface numbers of the host services.
namespace HostService {
inline constexpr const char* kDeviceMgrId = "5D31EE0B-DA93-4641-BD21-7DCE3DB15D15";
inline constexpr uint32_t kDeviceMgrNumber = 1;
inline constexpr const char* kProfileMgrId = "84CC0B43-5AEB-4de3-9FA1-98B97D73E13E";
inline constexpr uint32_t kProfileMgrNumber = 16390;
inline constexpr const char* kLocaleMgrId = "140B81C0-F62B-4ee0-9897-BDC3F8F03B18";
inline constexpr uint32_t kLocaleMgrNumber = 16452;
inline constexpr const char* kTraceId = "999C080F-996F-49f5-BBB7-61FC76B272A9";
inline constexpr uint32_t kTraceNumber = 1;
}  // namespace HostService
