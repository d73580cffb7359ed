// The module loaded from its file, as a host loads it, with the NetworkManager
// build of the connection library in place of the simulator, through one
// whole life cycle against a mocked NetworkManager.
//
// The library is loaded by its path before the module: the module's
// dependency on libNDISAPI.so is then met by the library already loaded under
// that soname, as a host's library search path would choose it.
#include <BasePlugin.h>
#include <NetConnect.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "MockNetworkManager.h"
#include "RecordingListener.h"
#include "SampleHost.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kReasonDeviceDisconnected = 3;
constexpr const wchar_t* kModem = L"Mobile broadband modem (ttyUSB0)";

std::string BinFolder() {
    std::string path(PATH_MAX, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    path.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return path.substr(0, path.find_last_of('/') + 1);
}

std::vector<std::wstring> DeviceNames(INetConnectDeviceList* list) {
    std::vector<std::wstring> names;
    for (bool more = list->MoveFirst(); more; more = list->MoveNext()) {
        const wchar_t* name = list->GetDeviceName();
        names.emplace_back(name != nullptr ? name : L"");
    }
    return names;
}

TEST(NmModuleLifeCycle, ConnectDropListDisconnectCancelAndUnload) {
    PrivateBus bus;
    ASSERT_TRUE(bus.Started()) << bus.Error();
    MockNetworkManager mock(bus);
    ASSERT_TRUE(mock.Started()) << mock.Error();
    mock.AddModem("ttyUSB0", "ttyUSB0");
    mock.AddEthernet("eth0", "eth0");
    mock.AddProfile("Mobile Internet", "6b9d3c1e-0c55-4f0b-9a52-5f0f2c8d1a11");

    const std::string folder = BinFolder();
    void* library = dlopen((folder + "networkmanager/libNDISAPI.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(library, nullptr) << dlerror();
    void* module = dlopen((folder + "libDialbridge.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    // The module's libNDISAPI.so is this library, not the simulator beside it.
    void* bound = dlopen("libNDISAPI.so", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(bound, library);
    if (bound != nullptr) {
        dlclose(bound);
    }
    auto create = reinterpret_cast<CreatePluginFn>(dlsym(module, kCreatePluginSymbol));
    ASSERT_NE(create, nullptr);

    SampleHost host;
    host.SetDialbridgeMessages();
    ProfileData profile;
    profile.texts[0] = L"Mobile Internet";  // text1: the NetworkManager connection
    host.SetProfile(L"Internet", profile);
    ProfileData stale;
    stale.texts[0] = L"Gone";
    host.SetProfile(L"Stale", stale);

    IBasePlugin* plugin = create();
    ASSERT_NE(plugin, nullptr);
    plugin->SetHost(host.Host());
    ASSERT_TRUE(plugin->Initialize());
    IBaseInterface* face = nullptr;
    plugin->GetInterface(kInterfaceNDISService, &face);
    auto* ndis = dynamic_cast<INDISService*>(face);
    ASSERT_NE(ndis, nullptr);
    RecordingListener listener;
    ASSERT_TRUE(ndis->AddEventSink(&listener));
    const uint32_t hostThread = GetCurrentThreadId();

    // Connect by profile: the connected report comes from the library's thread.
    ASSERT_TRUE(ndis->Connect(L"Internet"));
    ASSERT_TRUE(listener.WaitForStatusEvents(1));
    ListenerEvent connected = listener.StatusEvents().at(0);
    ASSERT_EQ(connected.records.size(), 1U);
    EXPECT_EQ(connected.records[0].status, 1);
    EXPECT_EQ(connected.records[0].connectName, L"Internet");
    EXPECT_EQ(connected.records[0].deviceName, kModem);
    EXPECT_NE(connected.threadId, hostThread);

    INetConnectStatus* status = ndis->GetConnectStatus();
    ASSERT_NE(status, nullptr);
    ASSERT_TRUE(status->MoveFirst());
    EXPECT_EQ(status->GetStatus(), 1);
    EXPECT_EQ(std::wstring(status->GetConnectName()), L"Internet");
    status->Release();

    // A drop in NetworkManager reaches the listener from the module's worker.
    mock.DropConnection(kReasonDeviceDisconnected);
    ASSERT_TRUE(listener.WaitForStatusEvents(2));
    ListenerEvent dropped = listener.StatusEvents().at(1);
    ASSERT_EQ(dropped.records.size(), 1U);
    EXPECT_EQ(dropped.records[0].status, 0);
    EXPECT_EQ(dropped.records[0].connectName, L"Internet");
    EXPECT_NE(dropped.threadId, hostThread);
    EXPECT_NE(dropped.threadId, connected.threadId);
    EXPECT_EQ(ndis->GetConnectStatus(), nullptr);

    // The device list, modems first.
    INetConnectDeviceList* list = ndis->GetDeviceList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(DeviceNames(list), (std::vector<std::wstring>{kModem, L"Ethernet adapter (eth0)"}));
    list->Release();

    // Connect again, then disconnect: reported on the host's thread, once.
    ASSERT_TRUE(ndis->Connect(L"Internet"));
    ASSERT_TRUE(listener.WaitForStatusEvents(3));
    EXPECT_EQ(listener.StatusEvents().at(2).records.at(0).status, 1);
    listener.Clear();
    EXPECT_TRUE(ndis->Disconnect(0));
    ASSERT_EQ(listener.StatusEvents().size(), 1U);
    EXPECT_EQ(listener.StatusEvents()[0].threadId, hostThread);
    EXPECT_EQ(listener.StatusEvents()[0].records.at(0).status, 0);
    EXPECT_TRUE(Eventually([&] { return mock.ActiveConnectionCount() == 0; }));
    EXPECT_EQ(ndis->GetConnectStatus(), nullptr);

    // A profile naming no NetworkManager connection is refused at once.
    listener.Clear();
    EXPECT_FALSE(ndis->Connect(L"Stale"));
    const std::vector<std::wstring> messages = listener.Messages();
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(messages[1], DialbridgeText::kOtherError);

    // Cancel an attempt still activating: NetworkManager is asked to stop it.
    mock.SetActivationPlan("hold");
    const int deactivationsBefore = mock.CallCount("DeactivateConnection");
    listener.Clear();
    ASSERT_TRUE(ndis->Connect(L"Internet"));
    EXPECT_EQ(ndis->CancelConnect(), 0);
    EXPECT_EQ(mock.CallCount("DeactivateConnection"), deactivationsBefore + 1);
    EXPECT_TRUE(Eventually([&] { return mock.ActiveConnectionCount() == 0; }));
    EXPECT_EQ(ndis->GetConnectStatus(), nullptr);

    // Shutdown and unload.
    ndis->RemoveEventSink(&listener);
    dynamic_cast<IDestroyEvent*>(plugin)->OnDestroy();
    plugin->Release();
    EXPECT_EQ(dlclose(module), 0);
    EXPECT_TRUE(host.AllReleased());
    EXPECT_EQ(host.MisuseCount(), 0);
    // The cancelled attempt sent no status to the listener before it left.
    EXPECT_TRUE(listener.StatusEvents().empty());
    dlclose(library);
}

}  // namespace
