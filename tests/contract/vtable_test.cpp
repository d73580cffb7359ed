// The virtual-table order of every interface, as a host compiled separately
// from the module sees it. On the Itanium C++ ABI, which both toolchains use,
// a pointer to a virtual member function holds 1 + the slot's byte offset.
#include <BaseInterface.h>
#include <BasePlugin.h>
#include <DeviceMgr.h>
#include <EasyUseThread.h>
#include <LocaleMgr.h>
#include <NetConnect.h>
#include <Notify.h>
#include <PluginHost.h>
#include <TraceService.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The two words behind a member function pointer. SlotOf copies a pointer's bytes into this struct
// because the language gives no direct way to read them.
struct MemberPointerRep {
    // Odd for a virtual function; otherwise the function's address, which SlotOf takes to be even.
    uintptr_t pointerOrOffset;
    // SlotOf leaves this unread: a slot counts within the table of the class the pointer's type
    // names, wherever that subobject lies.
    ptrdiff_t thisAdjustment;
};

// The 0-based slot of a virtual member function, or -1 if it is not virtual.
template <class F>
long SlotOf(F member) {
    // An ABI with member pointers of another size stops the build here instead of yielding slots
    // read from the wrong bytes.
    static_assert(sizeof(F) == sizeof(MemberPointerRep));
    MemberPointerRep rep{};
    // Copying the bytes is well defined, whereas a cast from a member pointer to this struct would
    // not compile.
    std::memcpy(&rep, &member, sizeof rep);
    if ((rep.pointerOrOffset & 1u) == 0) {
        return -1;
    }
    // With 8-byte pointers slot 14 is stored as 113, and (113 - 1) / 8 gives 14; with 4-byte
    // pointers it is stored as 57 and gives 14 again.
    return static_cast<long>((rep.pointerOrOffset - 1) / sizeof(void*));
}

struct SlotCase {
    std::string operation;
    // A function that stops being virtual shows up as -1, which matches no expected slot.
    long actual;
    // Written as a literal, not derived from the headers, so reordering a header's declarations
    // makes the comparison fail.
    long expected;
};

// Uses EXPECT rather than ASSERT so that one moved operation does not hide the others: an inserted
// function shifts every later slot, and the whole run of failures shows where it went in.
void ExpectSlots(const std::vector<SlotCase>& cases) {
    for (const SlotCase& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.operation;
    }
}

// Exposes the protected body operation's slot.
class ProbeThread : public CEasyUseThread<ProbeThread, void> {
public:
    ProbeThread() : CEasyUseThread(this, nullptr) {}
    // Protected access lets the pointer be formed only through ProbeThread itself, not through its
    // base. Being static, it needs no thread object.
    static long BodySlot() { return SlotOf(&ProbeThread::Thread); }
};

}  // namespace

// A compiled caller finds a function by its offset alone, so the entries ahead of a listed one
// must stay even where no row names them. Dropping one entry before QueryService would move it
// from 14 to 13, and callers would reach its neighbour.
TEST(InterfaceLayout, HostServicesKeepTheHostsSlots) {
    ExpectSlots({
        {"IBaseInterface::Release", SlotOf(&IBaseInterface::Release), 0},
        {"IBaseInterface::GetLastError", SlotOf(&IBaseInterface::GetLastError), 1},
        {"IPluginHost::QueryService", SlotOf(&IPluginHost::QueryService), 14},
        {"IDeviceMgr::RegisterEventSink", SlotOf(&IDeviceMgr::RegisterEventSink), 15},
        {"IDeviceMgr::UnregisterEventSink", SlotOf(&IDeviceMgr::UnregisterEventSink), 16},
        {"ILocaleMgrService::GetString", SlotOf(&ILocaleMgrService::GetString), 6},
        {"ITraceService::WriteTrace", SlotOf(&ITraceService::WriteTrace), 2},
        {"INetConnectProfileMgr::GetProfile", SlotOf(&INetConnectProfileMgr::GetProfile), 3},
    });
}

// The slots do not follow the numbers in the names: GetConnectText7 sits at 8 but GetConnectText1
// at 16. Sorting the declarations by name would make callers read the wrong field. Slots 3 to 7,
// 10 and 11 have no row here, yet they must stay occupied.
TEST(InterfaceLayout, ProfileOperationsSitWhereTheHostPutsThem) {
    ExpectSlots({
        {"IsValid", SlotOf(&INetConnectProfile::IsValid), 2},
        {"GetConnectText7", SlotOf(&INetConnectProfile::GetConnectText7), 8},
        {"GetConnectText8", SlotOf(&INetConnectProfile::GetConnectText8), 9},
        {"GetConnectText5", SlotOf(&INetConnectProfile::GetConnectText5), 12},
        {"GetConnectOption2", SlotOf(&INetConnectProfile::GetConnectOption2), 13},
        {"GetConnectOption1", SlotOf(&INetConnectProfile::GetConnectOption1), 14},
        {"GetConnectText6", SlotOf(&INetConnectProfile::GetConnectText6), 15},
        {"GetConnectText1", SlotOf(&INetConnectProfile::GetConnectText1), 16},
        {"GetConnectText2", SlotOf(&INetConnectProfile::GetConnectText2), 17},
        {"GetConnectText3", SlotOf(&INetConnectProfile::GetConnectText3), 18},
        {"GetConnectText4", SlotOf(&INetConnectProfile::GetConnectText4), 19},
    });
}

// IDestroyEvent counts from 0 again because it has a table of its own, without Release or
// GetLastError in front.
TEST(InterfaceLayout, PluginFacesInTableOrder) {
    ExpectSlots({
        {"Release", SlotOf(&IBasePlugin::Release), 0},
        {"GetLastError", SlotOf(&IBasePlugin::GetLastError), 1},
        {"SetHost", SlotOf(&IBasePlugin::SetHost), 2},
        {"Initialize", SlotOf(&IBasePlugin::Initialize), 3},
        {"GetInterface", SlotOf(&IBasePlugin::GetInterface), 4},
        {"GetPluginType", SlotOf(&IBasePlugin::GetPluginType), 5},
        {"GetPluginGuid", SlotOf(&IBasePlugin::GetPluginGuid), 6},
        {"GetPluginVersion", SlotOf(&IBasePlugin::GetPluginVersion), 7},
        {"GetPluginName", SlotOf(&IBasePlugin::GetPluginName), 8},
        {"IsPluginEnabled", SlotOf(&IBasePlugin::IsPluginEnabled), 9},
        {"IDestroyEvent::OnDestroy", SlotOf(&IDestroyEvent::OnDestroy), 0},
    });
}

// The two event interfaces also start at 0. A virtual destructor added at their head would take
// two entries and move OnConnectStatus to 2.
TEST(InterfaceLayout, ServiceFacesInTableOrder) {
    ExpectSlots({
        {"Release", SlotOf(&INDISService::Release), 0},
        {"GetLastError", SlotOf(&INDISService::GetLastError), 1},
        {"Connect", SlotOf(&INDISService::Connect), 2},
        {"Disconnect", SlotOf(&INDISService::Disconnect), 3},
        {"CancelConnect", SlotOf(&INDISService::CancelConnect), 4},
        {"GetConnectStatus", SlotOf(&INDISService::GetConnectStatus), 5},
        {"GetDeviceList", SlotOf(&INDISService::GetDeviceList), 6},
        {"AddEventSink", SlotOf(&INDISService::AddEventSink), 7},
        {"RemoveEventSink", SlotOf(&INDISService::RemoveEventSink), 8},
        // The notification face shares its table with its IBaseInterface base.
        {"INotifySink::Notify", SlotOf(&INotifySink::Notify), 2},
        {"IDeviceMgrEvent::OnDeviceMgrEvent", SlotOf(&IDeviceMgrEvent::OnDeviceMgrEvent), 0},
        {"INetConnectEvent::OnConnectStatus", SlotOf(&INetConnectEvent::OnConnectStatus), 0},
        {"INetConnectEvent::OnMessage", SlotOf(&INetConnectEvent::OnMessage), 1},
    });
}

// Both record sets continue after MoveNext, so an operation added to IRecordSet would shift every
// getter below. GetStatus and GetConnectType share slots 6 and 7 in both, but GetDeviceName is 5
// in one and 4 in the other, so the two types are not interchangeable.
TEST(InterfaceLayout, RecordSetsInTableOrder) {
    ExpectSlots({
        {"IRecordSet::MoveFirst", SlotOf(&IRecordSet::MoveFirst), 2},
        {"IRecordSet::MoveNext", SlotOf(&IRecordSet::MoveNext), 3},
        {"INetConnectStatus::GetConnectName", SlotOf(&INetConnectStatus::GetConnectName), 4},
        {"INetConnectStatus::GetDeviceName", SlotOf(&INetConnectStatus::GetDeviceName), 5},
        {"INetConnectStatus::GetStatus", SlotOf(&INetConnectStatus::GetStatus), 6},
        {"INetConnectStatus::GetConnectType", SlotOf(&INetConnectStatus::GetConnectType), 7},
        {"INetConnectStatus::GetReserved", SlotOf(&INetConnectStatus::GetReserved), 8},
        {"INetConnectDeviceList::GetDeviceName", SlotOf(&INetConnectDeviceList::GetDeviceName), 4},
        {"INetConnectDeviceList::GetConnectTypeName", SlotOf(&INetConnectDeviceList::GetConnectTypeName), 5},
        {"INetConnectDeviceList::GetStatus", SlotOf(&INetConnectDeviceList::GetStatus), 6},
        {"INetConnectDeviceList::GetConnectType", SlotOf(&INetConnectDeviceList::GetConnectType), 7},
    });
}

// The destructor takes the first entries (two on this ABI: complete and
// deleting), then the body, StartThread and StopThread.
TEST(InterfaceLayout, WorkerThreadOperationsFollowTheDestructor) {
    // These numbers need the destructor to stay virtual and first; declared last, it would let
    // Thread drop to slot 0.
    ExpectSlots({
        {"Thread", ProbeThread::BodySlot(), 2},
        {"StartThread", SlotOf(&IBaseThread::StartThread), 3},
        {"StopThread", SlotOf(&IBaseThread::StopThread), 4},
    });
}
