// Disconnect, CancelConnect and GetConnectStatus: what the library is asked
// and what the host and the listeners receive.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ServiceTestSupport.h"

namespace moduletest {
namespace {

class DisconnectStatusTest : public ServiceTestBase {};

// One row: whether a Connect comes first, the devices the library holds, and what its disconnect
// call returns.
struct DisconnectCase {
    const char* label;
    bool connectFirst;
    std::vector<std::string> devices;
    int32_t libraryResult;
    std::wstring device;  // the record's device name
};

class DisconnectTest : public DisconnectStatusTest, public ::testing::WithParamInterface<DisconnectCase> {};

TEST_P(DisconnectTest, AlwaysTellsTheLibraryAndBroadcastsNotConnectedWithoutAName) {
    const DisconnectCase& row = GetParam();
    ndissim::SetDevices(row.devices);
    if (row.connectFirst) {
        service->Connect(L"Internet");
        // Drops what Connect broadcast, so that the comparison below sees the events of Disconnect
        // alone.
        listener.Clear();
    }
    NdisSimSetResult(NDISSIM_DISCONNECT, row.libraryResult);

    // True is expected in every row, also where the library returns -5: its result is not passed
    // on, unlike that of CancelConnect.
    EXPECT_TRUE(service->Disconnect(7));

    EXPECT_EQ(NdisSimCountCalls(NDISSIM_DISCONNECT), 1);
    // The whole event list is compared, so a second report or a message would fail. The name is
    // empty even after Connect was given "Internet".
    EXPECT_EQ(Describe(listener.Events()), std::vector<std::wstring>{StatusSet(L"", row.device, 0)});
    // Checked just for the row without a Connect, so that no call made by Connect can count
    // against Disconnect.
    if (!row.connectFirst) {
        EXPECT_EQ(NdisSimCountCalls(NDISSIM_GET_CONN_STATE), 0) << "Disconnect puts the library in no use";
    }
}

// The last row has no device, so its record carries an empty device name; the report is still
// sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisconnectTest,
    ::testing::Values(DisconnectCase{"BeforeAnyConnect", false, {"Ethernet adapter"}, 0, kDevice0},
                      DisconnectCase{"AfterANamedConnect", true, {"Ethernet adapter", "Modem VORTAN"}, 0, kDevice0},
                      DisconnectCase{"LibraryFailsAndNoDevice", true, {}, -5, L""}),
    LabelName());

class CancelTest : public DisconnectStatusTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(CancelTest, PassesTheLibraryResultThrough) {
    NdisSimSetResult(NDISSIM_CANCEL_CONNECT, GetParam());
    EXPECT_EQ(service->CancelConnect(), GetParam());
    EXPECT_EQ(NdisSimCountCalls(NDISSIM_CANCEL_CONNECT), 1);
    EXPECT_EQ(NdisSimCallCount(), 1) << "nothing else, not even before any Connect";
    EXPECT_TRUE(listener.Events().empty());
}

// Positive, negative and extreme values together would show a result turned into a plain yes or
// no, or cut to a narrower type.
INSTANTIATE_TEST_SUITE_P(Results, CancelTest,
                         ::testing::Values(0, 1, -1, 38, std::numeric_limits<int32_t>::min(),
                                           std::numeric_limits<int32_t>::max()));

TEST_F(DisconnectStatusTest, StatusIsNullBeforeTheFirstConnectWithoutAskingTheLibrary) {
    // The library would answer "connected", so the null below comes from the absence of a Connect
    // and not from the state.
    NdisSimSetConnState(1);
    EXPECT_EQ(service->GetConnectStatus(), nullptr);
    EXPECT_EQ(NdisSimCallCount(), 0);
}

class ConnStateTest : public DisconnectStatusTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(ConnStateTest, StatusIsNullUnlessTheLibraryReportsConnected) {
    ASSERT_TRUE(service->Connect(L"Internet"));
    NdisSimSetConnState(GetParam());
    // Taken after Connect, so calls made until then do not count; the query must add exactly one.
    const int32_t asked = NdisSimCountCalls(NDISSIM_GET_CONN_STATE);
    EXPECT_EQ(service->GetConnectStatus(), nullptr);
    EXPECT_EQ(NdisSimCountCalls(NDISSIM_GET_CONN_STATE), asked + 1);
}

// 2 and -1 show that the state must equal 1; being positive or not zero is not enough.
INSTANTIATE_TEST_SUITE_P(States, ConnStateTest, ::testing::Values(0, 2, -1));

TEST_F(DisconnectStatusTest, StatusWhileConnectedIsOneRecordWithTheKeptName) {
    ASSERT_TRUE(service->Connect(L"Internet"));
    listener.Clear();
    NdisSimSetConnState(1);
    INetConnectStatus* status = service->GetConnectStatus();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->GetLastError(), 0);
    // Exactly one record, with the name given to Connect and, as its last value, the state 1 set
    // above.
    EXPECT_EQ(TakeRecords(status), std::vector<StatusRecord>{Status(L"Internet", kDevice0, 1)});
    EXPECT_TRUE(listener.Events().empty()) << "a query broadcasts nothing";
}

}  // namespace
}  // namespace moduletest
