// A host built in the Microsoft C++ ABI (thiscall, Microsoft virtual tables and
// run-time type information, table-based exceptions), as hosts built with
// Microsoft's compiler are. It loads the module from its file and drives it
// through the interfaces of include/ only, with host services of its own,
// against the simulated connection library; then it lets a listener and host
// services throw and checks the plain results. Prints every failed check and
// a closing line with the totals and the shutdown time; exit status 0 when
// every check held.
//   dialbridge-mshost [module path]     (default Dialbridge.dll)
#include <BasePlugin.h>
#include <DeviceMgr.h>
#include <HostDefaults.h>
#include <LocaleMgr.h>
#include <NetConnect.h>
#include <Notify.h>
#include <PluginHost.h>
#include <TraceService.h>

#include <cstdint>

#include "MsCheck.h"
#include "MsHostWin32.h"

using mscheck::CopyText;
using mscheck::SameText;

// Floating point is used for the timing figures.
extern "C" int _fltused = 0;

namespace {

constexpr uint32_t kWaitMs = 10000;

const wchar_t kConnectText[] = L"Connecting to %...";
const wchar_t kNoProfileText[] = L"The connection profile cannot be used.";
const wchar_t kNoDeviceText[] = L"No data device was found.";

// What host code throws: an exception of the host's own runtime.
struct HostFault {
    int32_t code;
};

// A spin lock for the few records written from the module's and the
// library's threads.
class SpinLock {
public:
    void Lock() {
        while (__atomic_exchange_n(&held_, 1, __ATOMIC_ACQUIRE) != 0) {
        }
    }
    void Unlock() { __atomic_store_n(&held_, 0, __ATOMIC_RELEASE); }

private:
    int32_t held_ = 0;
};

int32_t Load(const int32_t& value) {
    return __atomic_load_n(&value, __ATOMIC_ACQUIRE);
}

void Add(int32_t& value, int32_t delta) {
    __atomic_fetch_add(&value, delta, __ATOMIC_ACQ_REL);
}

// Counts of the objects handed to the module and released by it.
struct Balance {
    int32_t handedOut = 0;
    int32_t released = 0;
    void Out() { Add(handedOut, 1); }
    void In() { Add(released, 1); }
    bool Even() const { return Load(handedOut) == Load(released); }
};

class DeviceMgr final : public DeviceMgrDefaults {
public:
    Balance balance;
    int32_t registered = 0;
    int32_t unregistered = 0;
    IDeviceMgrEvent* sink = nullptr;

    void Release() override { balance.In(); }
    int32_t GetLastError() override { return 0; }
    bool RegisterEventSink(IDeviceMgrEvent* s) override {
        ++registered;
        sink = s;
        return true;
    }
    bool UnregisterEventSink(IDeviceMgrEvent* s) override {
        if (s == sink) {
            ++unregistered;
        }
        return true;
    }
};

class Profile final : public ProfileDefaults {
public:
    Balance balance;
    bool throwing = false;

    void Release() override { balance.In(); }
    int32_t GetLastError() override { return 0; }
    bool IsValid() override { return true; }
    const wchar_t* GetConnectText7() override { return nullptr; }
    const wchar_t* GetConnectText8() override { return nullptr; }
    const wchar_t* GetConnectText5() override { return nullptr; }
    const wchar_t* GetConnectOption2() override { return nullptr; }
    const wchar_t* GetConnectOption1() override { return L"1"; }
    const wchar_t* GetConnectText6() override { return nullptr; }
    const wchar_t* GetConnectText1() override {
        if (throwing) {
            throw HostFault{3};
        }
        return L"user";
    }
    const wchar_t* GetConnectText2() override { return L"secret"; }
    const wchar_t* GetConnectText3() override { return L"*99#"; }
    const wchar_t* GetConnectText4() override { return nullptr; }
};

class ProfileMgr final : public ProfileMgrDefaults {
public:
    Balance balance;
    Profile profile;
    bool throwing = false;

    void Release() override { balance.In(); }
    int32_t GetLastError() override { return 0; }
    INetConnectProfile* GetProfile(const wchar_t* name, uint32_t) override {
        if (throwing) {
            throw HostFault{2};
        }
        if (!SameText(name, L"Internet")) {
            return nullptr;
        }
        profile.balance.Out();
        return &profile;
    }
};

class LocaleMgr final : public LocaleMgrDefaults {
public:
    Balance balance;
    bool throwing = false;

    void Release() override { balance.In(); }
    int32_t GetLastError() override { return 0; }
    const wchar_t* GetString(const wchar_t* id, const wchar_t* module, uint32_t) override {
        if (throwing) {
            throw HostFault{4};
        }
        if (!SameText(module, L"Dialbridge")) {
            return nullptr;
        }
        if (SameText(id, L"IDS_MSG_DIAPUP_CONNECT")) {
            return kConnectText;
        }
        if (SameText(id, L"7527")) {
            return kNoProfileText;
        }
        if (SameText(id, L"7528")) {
            return kNoDeviceText;
        }
        return nullptr;
    }
};

// Keeps the latest trace lines, for checks by level and text.
class TraceService final : public ITraceService {
public:
    bool throwing = false;

    void Release() override {}
    int32_t GetLastError() override { return 0; }
    int32_t WriteTrace(int32_t level, const char*, const char*, int32_t, const char* text) override {
        if (throwing) {
            throw HostFault{5};
        }
        lock_.Lock();
        Line& line = lines_[next_ % kKept];
        ++next_;
        line.level = level;
        CopyText(line.text, text);
        lock_.Unlock();
        return 0;
    }
    // True when the latest line has this level and text.
    bool Latest(int32_t level, const char* text) {
        lock_.Lock();
        const Line& line = lines_[(next_ + kKept - 1) % kKept];
        const bool same = next_ > 0 && line.level == level && SameText(line.text, text);
        lock_.Unlock();
        return same;
    }
    // True when one of the lines kept since the last Forget has this level and text.
    bool Seen(int32_t level, const char* text) {
        lock_.Lock();
        bool seen = false;
        for (int32_t i = 0; i < next_ && i < kKept; ++i) {
            seen = seen || (lines_[i].level == level && SameText(lines_[i].text, text));
        }
        lock_.Unlock();
        return seen;
    }
    void Forget() {
        lock_.Lock();
        next_ = 0;
        lock_.Unlock();
    }

private:
    static constexpr int32_t kKept = 16;
    struct Line {
        int32_t level;
        char text[128];
    };
    SpinLock lock_;
    Line lines_[kKept] = {};
    int32_t next_ = 0;
};

class Host final : public PluginHostDefaults {
public:
    DeviceMgr deviceMgr;
    ProfileMgr profileMgr;
    LocaleMgr localeMgr;
    TraceService trace;
    bool profileQueryThrows = false;

    void Release() override {}
    int32_t GetLastError() override { return 0; }
    int32_t QueryService(const char* id, uint32_t number, IBaseInterface** out) override {
        if (out == nullptr) {
            return -1;
        }
        *out = nullptr;
        if (SameText(id, HostService::kDeviceMgrId) && number == HostService::kDeviceMgrNumber) {
            deviceMgr.balance.Out();
            *out = &deviceMgr;
        } else if (SameText(id, HostService::kProfileMgrId) && number == HostService::kProfileMgrNumber) {
            if (profileQueryThrows) {
                throw HostFault{1};
            }
            profileMgr.balance.Out();
            *out = &profileMgr;
        } else if (SameText(id, HostService::kLocaleMgrId) && number == HostService::kLocaleMgrNumber) {
            localeMgr.balance.Out();
            *out = &localeMgr;
        } else if (SameText(id, HostService::kTraceId) && number == HostService::kTraceNumber) {
            *out = &trace;
        }
        return *out != nullptr ? 0 : -1;
    }
    bool AllReleased() const {
        return deviceMgr.balance.Even() && profileMgr.balance.Even() && profileMgr.profile.balance.Even() &&
               localeMgr.balance.Even();
    }
};

// One status record as a listener saw it, with the reporting thread.
struct SeenStatus {
    wchar_t name[64] = {};
    wchar_t device[64] = {};
    int32_t status = -1;
    int32_t type = -1;
    bool hadRecord = false;
    uint32_t threadId = 0;
    bool libraryThread = false;
};

class Listener final : public INetConnectEvent {
public:
    bool throwing = false;

    // The host has no C runtime start-up, so its static objects must need
    // no constructor code: the event is made here, before the first use.
    void Open() { statusEvent_ = CreateEventW(nullptr, 0, 0, nullptr); }

    void OnConnectStatus(INetConnectStatus* status) override {
        SeenStatus seen;
        seen.threadId = GetCurrentThreadId();
        seen.libraryThread = NdisSimIsLibraryThread() != 0;
        if (status != nullptr && status->MoveFirst()) {
            seen.hadRecord = true;
            CopyText(seen.name, status->GetConnectName());
            CopyText(seen.device, status->GetDeviceName());
            seen.status = status->GetStatus();
            seen.type = status->GetConnectType();
        }
        lock_.Lock();
        last_ = seen;
        ++statuses_;
        lock_.Unlock();
        SetEvent(statusEvent_);
        if (throwing) {
            throw HostFault{10};
        }
    }

    void OnMessage(const wchar_t* text) override {
        lock_.Lock();
        CopyText(lastMessage_, text);
        messageThread_ = GetCurrentThreadId();
        ++messages_;
        lock_.Unlock();
        if (throwing) {
            throw HostFault{11};
        }
    }

    int32_t Statuses() { return Read(statuses_); }
    int32_t Messages() { return Read(messages_); }
    SeenStatus LastStatus() { return Read(last_); }
    bool LastMessageIs(const wchar_t* text) {
        lock_.Lock();
        const bool same = SameText(lastMessage_, text);
        lock_.Unlock();
        return same;
    }
    uint32_t MessageThread() { return Read(messageThread_); }
    // Waits until `count` status reports have arrived in all.
    bool WaitForStatuses(int32_t count) {
        while (Statuses() < count) {
            if (WaitForSingleObject(statusEvent_, kWaitMs) != 0) {
                return Statuses() >= count;
            }
        }
        return true;
    }

private:
    // A copy of a record, taken under the lock.
    template <class T>
    T Read(const T& field) {
        lock_.Lock();
        T copy = field;
        lock_.Unlock();
        return copy;
    }

    SpinLock lock_;
    HANDLE statusEvent_ = nullptr;
    SeenStatus last_;
    int32_t statuses_ = 0;
    int32_t messages_ = 0;
    wchar_t lastMessage_[128] = {};
    uint32_t messageThread_ = 0;
};

// Static objects with constant initialisation only (see Listener::Open).
Host g_host;
Listener g_first;
Listener g_second;
HANDLE g_notificationRegistered = nullptr;
uint32_t g_hostThread = 0;

// Set once the module's worker has registered its drop event with the library.
void __cdecl OnLibraryCall(const NdisSimCallHead* call, void*) {
    if (call != nullptr && call->function == kSimConnectionNotification) {
        SetEvent(g_notificationRegistered);
    }
}

double NowMicroseconds() {
    int64_t count = 0;
    int64_t frequency = 1;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count) * 1e6 / static_cast<double>(frequency);
}

// The module path: the first argument of the command line, else the default.
void ModulePath(wchar_t (&path)[260]) {
    const wchar_t* line = GetCommandLineW();
    if (*line == L'"') {
        for (++line; *line != 0 && *line != L'"'; ++line) {
        }
        if (*line == L'"') {
            ++line;
        }
    } else {
        while (*line != 0 && *line != L' ' && *line != L'\t') {
            ++line;
        }
    }
    while (*line == L' ' || *line == L'\t') {
        ++line;
    }
    CopyText(path, *line != 0 ? line : L"Dialbridge.dll");
}

void CheckPluginIdentity(IBasePlugin* plugin) {
    CHECK(plugin->GetPluginType() == 1);
    CHECK(SameText(plugin->GetPluginGuid(), "2D0178FD-5466-49c5-94F1-5B01F9D63DDD"));
    CHECK(plugin->GetPluginVersion() == 257);
    CHECK(SameText(plugin->GetPluginName(), "Dialbridge"));
    CHECK(plugin->IsPluginEnabled());
}

void CheckRecordSets(INDISService* ndis) {
    NdisSimSetConnState(1);
    INetConnectStatus* status = ndis->GetConnectStatus();
    if (CHECK(status != nullptr)) {
        CHECK(status->MoveFirst());
        CHECK(SameText(status->GetConnectName(), L"Internet"));
        CHECK(SameText(status->GetDeviceName(), L"Ethernet adapter"));
        CHECK(status->GetStatus() == 1);
        CHECK(status->GetConnectType() == 2);
        CHECK(!status->MoveNext());
        CHECK(SameText(status->GetConnectName(), L""));
        status->Release();
    }
    INetConnectDeviceList* devices = ndis->GetDeviceList();
    if (CHECK(devices != nullptr)) {
        CHECK(devices->MoveFirst());
        CHECK(SameText(devices->GetDeviceName(), L"Ethernet adapter"));
        CHECK(SameText(devices->GetConnectTypeName(), L"NDIS"));
        CHECK(devices->GetStatus() == -1);
        CHECK(devices->GetConnectType() == 2);
        CHECK(devices->MoveNext());
        CHECK(SameText(devices->GetDeviceName(), L"Data modem VORTAN 7"));
        CHECK(!devices->MoveNext());
        devices->Release();
    }
}

// A connect the library accepts: the announcement on the calling thread, the
// outcome later from a library thread.
void CheckAcceptedConnect(INDISService* ndis) {
    const int32_t before = g_second.Statuses();
    CHECK(ndis->Connect(L"Internet"));
    CHECK(g_second.LastMessageIs(L"Connecting to Internet..."));
    CHECK(g_second.MessageThread() == g_hostThread);
    CHECK(g_second.WaitForStatuses(before + 1));
    const SeenStatus seen = g_second.LastStatus();
    CHECK(seen.hadRecord && SameText(seen.name, L"Internet") && seen.status == 1 && seen.type == 2);
    CHECK(seen.libraryThread && seen.threadId != g_hostThread);
    NdisSimWaitIdle();
}

// A drop set by the library: the worker thread reports status 0.
void CheckDropReport() {
    const int32_t before = g_second.Statuses();
    NdisSimSetConnState(0);
    CHECK(NdisSimSignalDrop() == 0);
    CHECK(g_second.WaitForStatuses(before + 1));
    const SeenStatus seen = g_second.LastStatus();
    CHECK(seen.hadRecord && seen.status == 0);
    CHECK(seen.threadId != g_hostThread && !seen.libraryThread);
}

// Host code that throws during Connect: each row's plain result, the other
// listener's message, every host object released, and a normal connect after.
void SetServiceThrowing(int row, bool on) {
    switch (row) {
        case 0:
            g_host.profileQueryThrows = on;
            break;
        case 1:
            g_host.profileMgr.throwing = on;
            break;
        case 2:
            g_host.profileMgr.profile.throwing = on;
            break;
        default:
            g_host.localeMgr.throwing = on;
            break;
    }
}

void CheckThrowingHostCode(INDISService* ndis, INotifySink* notify) {
    // The first listener throws on every report; the second still gets each,
    // and the module writes a trace line for each throw.
    g_first.throwing = true;
    g_host.trace.Forget();
    CheckAcceptedConnect(ndis);
    CHECK(g_host.trace.Seen(1, "CNDISServiceImpl::BroadcastMessage listener exception!"));
    CHECK(g_host.trace.Seen(1, "CNDISServiceImpl::BroadcastStatus listener exception!"));
    const int32_t before = g_second.Statuses();
    CHECK(ndis->Disconnect(0));
    CHECK(g_second.Statuses() == before + 1);
    const SeenStatus seen = g_second.LastStatus();
    CHECK(seen.hadRecord && SameText(seen.name, L"") && seen.status == 0);
    // A throwing listener does not end drop detection: two drops, two reports.
    CheckDropReport();
    CheckDropReport();
    g_first.throwing = false;

    struct Row {
        const char* service;
        bool connects;
        const wchar_t* lastMessage;
    };
    const Row rows[] = {
        {"QueryService for the profile manager", false, kNoProfileText},
        {"GetProfile", false, kNoProfileText},
        {"a profile text", true, L"Connecting to Internet..."},
        {"the locale text", true, L""},
    };
    for (int row = 0; row < 4; ++row) {
        printf("mshost: throwing %s\n", rows[row].service);
        SetServiceThrowing(row, true);
        CHECK(ndis->Connect(L"Internet") == rows[row].connects);
        NdisSimWaitIdle();
        CHECK(g_second.LastMessageIs(rows[row].lastMessage));
        SetServiceThrowing(row, false);
        CHECK(g_host.AllReleased());
        CheckAcceptedConnect(ndis);
    }

    // A throwing trace service: the notice is still passed on.
    const int32_t powerCalls = NdisSimCountCalls(kSimOnPowerbroadcast);
    g_host.trace.throwing = true;
    CHECK(notify->Notify(68, 4, 0) == 0);
    g_host.trace.throwing = false;
    CHECK(NdisSimCountCalls(kSimOnPowerbroadcast) == powerCalls + 1);
}

int Run() {
    g_hostThread = GetCurrentThreadId();
    g_notificationRegistered = CreateEventW(nullptr, 1, 0, nullptr);
    g_first.Open();
    g_second.Open();
    const char* const devices[] = {"Ethernet adapter", "Data modem VORTAN 7"};
    NdisSimReset();
    NdisSimSetDevices(devices, 2);
    NdisSimSetConnectProgress(kSimProgressThread, 1, 0);
    NdisSimSetObserver(&OnLibraryCall, nullptr);

    wchar_t path[260];
    ModulePath(path);
    HMODULE module = LoadLibraryW(path);
    if (!CHECK(module != nullptr)) {
        return 1;
    }
    auto create = reinterpret_cast<CreatePluginFn>(GetProcAddress(module, kCreatePluginSymbol));
    if (!CHECK(create != nullptr)) {
        return 1;
    }
    IBasePlugin* plugin = create();
    if (!CHECK(plugin != nullptr)) {
        return 1;
    }
    CHECK(create() == plugin);
    CheckPluginIdentity(plugin);

    IBaseInterface* untouched = plugin;
    CHECK(!plugin->GetInterface(kInterfaceNDISService, &untouched));
    CHECK(untouched == plugin);

    plugin->SetHost(&g_host);
    CHECK(plugin->Initialize());
    CHECK(g_host.deviceMgr.registered == 1 && g_host.deviceMgr.sink != nullptr);
    CHECK(g_host.AllReleased());

    // The three casts a host makes, with the host's own run-time type data.
    IDestroyEvent* destroy = dynamic_cast<IDestroyEvent*>(plugin);
    CHECK(destroy != nullptr);
    IBaseInterface* face = nullptr;
    CHECK(plugin->GetInterface(kInterfaceNDISService, &face));
    INDISService* ndis = dynamic_cast<INDISService*>(face);
    CHECK(ndis != nullptr);
    IBaseInterface* notifyFace = nullptr;
    CHECK(plugin->GetInterface(kInterfaceNotifySink, &notifyFace));
    INotifySink* notify = dynamic_cast<INotifySink*>(notifyFace);
    CHECK(notify != nullptr);
    // Each number answers its own face: the cast finds the very object
    // GetInterface handed out (a wrong face would be cross-cast back, the
    // service having both), and the two faces differ.
    CHECK(ndis != nullptr && static_cast<IBaseInterface*>(ndis) == face);
    CHECK(notify != nullptr && static_cast<IBaseInterface*>(notify) == notifyFace);
    CHECK(static_cast<void*>(face) != static_cast<void*>(notifyFace));
    IBaseInterface* unknown = plugin;
    CHECK(!plugin->GetInterface(12345, &unknown));
    CHECK(unknown == nullptr && plugin->GetLastError() == -1);

    if (ndis != nullptr && notify != nullptr) {
        CHECK(ndis->AddEventSink(&g_first));
        CHECK(ndis->AddEventSink(&g_second));
        CHECK(!ndis->AddEventSink(nullptr));
        CheckAcceptedConnect(ndis);
        CheckRecordSets(ndis);
        CHECK(WaitForSingleObject(g_notificationRegistered, kWaitMs) == 0);
        CheckDropReport();

        // The virtual base's operations, reached through the base's own table.
        CHECK(notify->GetLastError() == 0);
        notify->Release();
        CHECK(ndis->GetLastError() == 0);
        ndis->Release();

        CHECK(notify->Notify(68, 4, 0) == 0);
        CHECK(g_host.trace.Latest(1, "CNDISServiceImpl::Notify NDIS GetNotify(NTF_SYS_HIBERNATEMSG)"));
        CHECK(NdisSimCountCalls(kSimOnPowerbroadcast) == 1);

        CheckThrowingHostCode(ndis, notify);
        CHECK(ndis->RemoveEventSink(&g_first));
        CHECK(ndis->RemoveEventSink(&g_second));
    }

    const double start = NowMicroseconds();
    if (destroy != nullptr) {
        destroy->OnDestroy();
    }
    const double destroyed = NowMicroseconds();
    plugin->Release();
    const double released = NowMicroseconds();
    CHECK(g_host.deviceMgr.unregistered == 1);
    CHECK(g_host.AllReleased());
    NdisSimSetObserver(nullptr, nullptr);
    CHECK(FreeLibrary(module) != 0);
    CHECK(GetModuleHandleW(path) == nullptr);
    printf("mshost: shutdown took %.1f us (OnDestroy %.1f us, Release %.1f us)\n", released - start, destroyed - start,
           released - destroyed);
    return 0;
}

}  // namespace

// The program's entry: no C runtime start-up is linked.
extern "C" void __cdecl HostEntry() {
    Run();
    printf("mshost: %d checks, %d failed\n", mscheck::g_checks, mscheck::g_failures);
    fflush(nullptr);
    ExitProcess(mscheck::g_failures == 0 && mscheck::g_checks > 0 ? 0 : 1);
}
