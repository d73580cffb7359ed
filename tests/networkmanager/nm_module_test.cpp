// The module loaded from its file, as a host loads it, with the NetworkManager
// build of the connection library in place of the simulator, through one
// whole life cycle against a mocked NetworkManager.
//
// The library is loaded by its path before the module: the module's
// dependency on libNDISAPI.so is then met by the library already loaded under
// that soname, as a host's library search path would choose it.
#include <NetConnect.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LoadedModule.h"
#include "MockNetworkManager.h"
#include "RecordingListener.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kReasonDeviceDisconnected = 3;
constexpr const wchar_t* kModem = L"Mobile broadband modem (ttyUSB0)";

// A private bus with a mocked NetworkManager; each test adds its devices,
// then loads the module over the library.
class NmModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.Started()) << bus.Error();
        ASSERT_TRUE(mock.Started()) << mock.Error();
    }

    // The host's profile "Internet" names the NetworkManager connection
    // "Mobile Internet" (its text1).
    void LoadModule() {
        mock.AddProfile("Mobile Internet", "6b9d3c1e-0c55-4f0b-9a52-5f0f2c8d1a11");
        ASSERT_NO_FATAL_FAILURE(loaded.Load(LoadedModule::Library::OpenByPath, L"Mobile Internet"));
    }

    PrivateBus bus;
    MockNetworkManager mock{bus};
    LoadedModule loaded;
};

TEST_F(NmModuleTest, ConnectDropListDisconnectCancelAndUnload) {
    mock.AddModem("ttyUSB0", "ttyUSB0");
    mock.AddEthernet("eth0", "eth0");
    ASSERT_NO_FATAL_FAILURE(LoadModule());
    INDISService* ndis = loaded.Ndis();
    RecordingListener& listener = loaded.Listener();

    // Connect by profile: the connected report comes from the library's thread.
    ASSERT_TRUE(ndis->Connect(L"Internet"));
    ASSERT_TRUE(listener.WaitForStatusEvents(1));
    ListenerEvent connected = listener.StatusEvents().at(0);
    ASSERT_NO_FATAL_FAILURE(loaded.ExpectReportFromLibrary(connected, 1));
    EXPECT_EQ(connected.records[0].deviceName, kModem);

    ASSERT_NO_FATAL_FAILURE(loaded.ExpectConnectedStatus());

    // A drop in NetworkManager reaches the listener from the module's worker.
    mock.DropConnection(kReasonDeviceDisconnected);
    ASSERT_TRUE(listener.WaitForStatusEvents(2));
    ListenerEvent dropped = listener.StatusEvents().at(1);
    ASSERT_NO_FATAL_FAILURE(loaded.ExpectReportFromLibrary(dropped, 0));
    EXPECT_NE(dropped.threadId, connected.threadId);
    EXPECT_EQ(ndis->GetConnectStatus(), nullptr);

    // The device list, modems first.
    EXPECT_EQ(ModuleDevices(ndis), (std::vector<std::wstring>{kModem, L"Ethernet adapter (eth0)"}));

    // Connect again, then disconnect: reported on the host's thread, once.
    ASSERT_TRUE(ndis->Connect(L"Internet"));
    ASSERT_TRUE(listener.WaitForStatusEvents(3));
    EXPECT_EQ(listener.StatusEvents().at(2).records.at(0).status, 1);
    ASSERT_NO_FATAL_FAILURE(loaded.ExpectDisconnectReported());
    EXPECT_TRUE(Eventually([&] { return mock.ActiveConnectionCount() == 0; }));
    EXPECT_EQ(ndis->GetConnectStatus(), nullptr);

    // A profile naming no NetworkManager connection is refused at once.
    ASSERT_NO_FATAL_FAILURE(loaded.ExpectStaleRefused());

    // Cancel an attempt still activating: NetworkManager is asked to stop it.
    mock.SetActivationPlan("hold");
    const int deactivationsBefore = mock.CallCount("DeactivateConnection");
    listener.Clear();
    ASSERT_TRUE(ndis->Connect(L"Internet"));
    EXPECT_EQ(ndis->CancelConnect(), 0);
    EXPECT_EQ(mock.CallCount("DeactivateConnection"), deactivationsBefore + 1);
    EXPECT_TRUE(Eventually([&] { return mock.ActiveConnectionCount() == 0; }));
    EXPECT_EQ(ndis->GetConnectStatus(), nullptr);

    loaded.Unload();
    // The cancelled attempt sent no status to the listener before it left.
    EXPECT_TRUE(listener.StatusEvents().empty());
}

// A modem that libnm cannot name is named by ModemManager; the module's
// preference for a "VORTAN" device then picks it from the list, though
// another modem comes first, and the attempt runs on it.
TEST_F(NmModuleTest, ConnectPrefersTheVortanModemNamedByModemManager) {
    mock.AddModem("ttyUSB0", "ttyUSB0");
    mock.AddModemManagerModem("/org/freedesktop/ModemManager1/Modem/0", "VORTAN", "VRT-1");
    const std::string vortan = mock.AddModemAt("ttyVRT0", "ttyVRT0", "/org/freedesktop/ModemManager1/Modem/0");
    mock.AddEthernet("eth0", "eth0");
    ASSERT_NO_FATAL_FAILURE(LoadModule());
    INDISService* ndis = loaded.Ndis();
    RecordingListener& listener = loaded.Listener();
    ASSERT_TRUE(ndis->Connect(L"Internet"));
    ASSERT_TRUE(listener.WaitForStatusEvents(1));
    EXPECT_EQ(mock.LastActivationDevice(), vortan);
    const ListenerEvent connected = listener.StatusEvents().at(0);
    ASSERT_NO_FATAL_FAILURE(loaded.ExpectReportFromLibrary(connected, 1));

    EXPECT_EQ(ModuleDevices(ndis),
              (std::vector<std::wstring>{kModem, L"VORTAN VRT-1 (ttyVRT0)", L"Ethernet adapter (eth0)"}));
    loaded.Unload();
}

}  // namespace
