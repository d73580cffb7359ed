// Calls one operation of every interface in include/ and of every host base
// of HostDefaults.h, so that the compiler lays out each virtual table (and
// dumps it with -fdump-vtable-layouts).
// Compiled only by the layout check, for each target ABI; never linked.
// Bases come before the classes derived from them: clang dumps a table once,
// when it first lays it out, and a derived class laid out first would hide
// its base.
#include <BaseInterface.h>
#include <BasePlugin.h>
#include <DeviceMgr.h>
#include <HostDefaults.h>
#include <LocaleMgr.h>
#include <NetConnect.h>
#include <Notify.h>
#include <PluginHost.h>
#include <TraceService.h>

struct Interfaces {
    IBaseInterface* base;
    IBasePlugin* plugin;
    IDestroyEvent* destroy;
    IDeviceMgrEvent* deviceEvent;
    IDeviceMgr* deviceMgr;
    ILocaleMgrService* locale;
    IRecordSet* records;
    INetConnectStatus* status;
    INetConnectDeviceList* devices;
    INetConnectEvent* listener;
    INetConnectBase* connectBase;
    INDISService* service;
    INetConnectProfile* profile;
    INetConnectProfileMgr* profileMgr;
    INotifySink* notify;
    IPluginHost* host;
    ITraceService* trace;
    PluginHostDefaults* hostDefaults;
    DeviceMgrDefaults* deviceMgrDefaults;
    ProfileMgrDefaults* profileMgrDefaults;
    ProfileDefaults* profileDefaults;
    LocaleMgrDefaults* localeDefaults;
};

void TouchEveryTable(Interfaces& i) {
    i.base->Release();
    i.plugin->Initialize();
    i.destroy->OnDestroy();
    i.deviceEvent->OnDeviceMgrEvent(0, 0);
    i.deviceMgr->RegisterEventSink(nullptr);
    i.locale->GetString(nullptr, nullptr, 0);
    i.records->MoveFirst();
    i.status->GetStatus();
    i.devices->GetStatus();
    i.listener->OnMessage(nullptr);
    i.connectBase->CancelConnect();
    i.service->GetDeviceList();
    i.profile->IsValid();
    i.profileMgr->GetProfile(nullptr, 0);
    i.notify->Notify(0, 0, 0);
    i.host->QueryService(nullptr, 0, nullptr);
    i.trace->WriteTrace(0, nullptr, nullptr, 0, nullptr);
    i.hostDefaults->HostOperation03();
    i.deviceMgrDefaults->DeviceMgrOperation03();
    i.profileMgrDefaults->ProfileMgrOperation03();
    i.profileDefaults->ProfileOperation04();
    i.localeDefaults->LocaleOperation03();
}
