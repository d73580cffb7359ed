// GetDeviceList: the library's device names, asked afresh on every call, in
// index order and within the index bound, as a set the caller owns.
#include <string>
#include <vector>

#include "AllocFailure.h"
#include "ServiceTestSupport.h"

namespace moduletest {
namespace {

class DeviceListTest : public ServiceTestBase {
protected:
    // Puts the library in use and forgets the calls that made.
    void ConnectAndForget() {
        // A failed ASSERT here returns from this helper alone, so the calling test runs on after
        // it with the failure recorded.
        ASSERT_TRUE(service->Connect(L"Internet"));
        NdisSimClearCalls();
    }

    // The three fixed values go into every expected record, so comparing with ReadDevices checks
    // them along with the name.
    static DeviceEntry Device(const std::wstring& name) { return DeviceEntry{name, L"NDIS", -1, 2}; }
};

// The count of 0 covers all library calls, not just those for a device name.
TEST_F(DeviceListTest, NullBeforeTheFirstConnectWithoutAskingTheLibrary) {
    EXPECT_EQ(service->GetDeviceList(), nullptr);
    EXPECT_EQ(NdisSimCallCount(), 0);
}

// One row: the names the library holds, the records they must give, and the indices asked for. The
// indices include the one that ends the walk: three devices give 0, 1, 2, 3, where index 3 has no
// name.
struct ListCase {
    const char* label;
    std::vector<std::string> devices;
    std::vector<std::wstring> expected;
    std::vector<int32_t> indices;
};

class DeviceListCaseTest : public DeviceListTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(DeviceListCaseTest, RecordsInIndexOrderUpToTheFirstEmptyName) {
    const ListCase& row = GetParam();
    ConnectAndForget();
    // Set after the connect, so a list kept from that time would not match.
    ndissim::SetDevices(row.devices);

    INetConnectDeviceList* list = service->GetDeviceList();
    ASSERT_NE(list, nullptr) << "no device is an empty set, not null";
    std::vector<DeviceEntry> expected;
    for (const std::wstring& name : row.expected) {
        expected.push_back(Device(name));
    }
    EXPECT_EQ(ReadDevices(list), expected);
    EXPECT_EQ(list->GetConnectType(), 2);
    list->Release();
    // The exact sequence shows that nothing is asked twice or past the end. With "Modem", "",
    // "Hidden", index 1 gives the empty name and index 2 is not asked, so "Hidden" stays out.
    EXPECT_EQ(DeviceNameIndices(), row.indices);
}

INSTANTIATE_TEST_SUITE_P(Lists, DeviceListCaseTest,
                         ::testing::Values(ListCase{"NoDevice", {}, {}, {0}},
                                           ListCase{"ThreeDevices",
                                                    {"Ethernet adapter", "Data modem VORTAN 7", "Bluetooth"},
                                                    {L"Ethernet adapter", L"Data modem VORTAN 7", L"Bluetooth"},
                                                    {0, 1, 2, 3}},
                                           ListCase{
                                               "DuplicatesKept", {"Modem", "Modem"}, {L"Modem", L"Modem"}, {0, 1, 2}},
                                           ListCase{"StopsAtAnEmptyName", {"Modem", "", "Hidden"}, {L"Modem"}, {0, 1}}),
                         LabelName());

TEST_F(DeviceListTest, EndlessLibraryGives65535RecordsAndIsNeverAskedForIndex65535) {
    ConnectAndForget();
    // Now no empty name ends the walk, so the service's own bound has to.
    NdisSimSetEndlessDevices(1);
    NdisSimSetLogging(0);

    INetConnectDeviceList* list = service->GetDeviceList();
    ASSERT_NE(list, nullptr);
    const std::vector<DeviceEntry> records = ReadDevices(list);
    list->Release();

    // An assertion that ends the test, because front() and back() below need a list that is not
    // empty.
    ASSERT_EQ(records.size(), 65535u);
    EXPECT_EQ(records.front(), Device(L"Device 0"));
    EXPECT_EQ(records.back(), Device(L"Device 65534"));
    // The count and the highest index fit together: one call for each index from 0 to 65534 makes
    // 65535 calls.
    EXPECT_EQ(NdisSimCountCalls(NDISSIM_GET_DEVICE_NAME), 65535);
    EXPECT_EQ(watch.HighestDeviceIndex(), 65534);
}

TEST_F(DeviceListTest, EachCallMakesAnIndependentSet) {
    ConnectAndForget();
    INetConnectDeviceList* first = service->GetDeviceList();
    // The library's devices change between the two calls, so the second set can hold Bluetooth
    // alone only if it was asked afresh.
    ndissim::SetDevices({"Bluetooth"});
    INetConnectDeviceList* second = service->GetDeviceList();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Compared while both sets are alive; once the first is released, its address could be used
    // again.
    EXPECT_NE(first, second);
    // Released before the second is read: a set that leaned on the first one's records would fail
    // here.
    first->Release();
    EXPECT_EQ(ReadDevices(second), std::vector<DeviceEntry>{Device(L"Bluetooth")});
    second->Release();
}

// Every run fails one allocation more of the query (the set, its face, the
// collected names, the records): a failure while collecting answers null and
// frees the set (ASan reports a leak otherwise); one while adding records only
// shortens the list. Nothing escapes.
TEST_F(DeviceListTest, AllocationFailureAnswersNullOrAShorterListAndFreesTheSet) {
    ALLOC_FAILURE_SKIP_UNDER_TSAN();
    ConnectAndForget();
    NdisSimSetLogging(0);
    // The names are longer than the buffer a string object keeps inside itself, so copying one
    // takes an allocation that the sweep can fail.
    ndissim::SetDevices({"Ethernet adapter with a long name", "Data modem VORTAN 7 with a long name",
                         "Bluetooth modem with a long name"});
    INetConnectDeviceList* list = nullptr;
    int nullAnswers = 0;
    const allocfail::SweepResult result = allocfail::SweepAllocations(
        allocfail::Mode::FailNth, [this, &list] { list = service->GetDeviceList(); },
        [&list, &nullAnswers](const allocfail::SweepStep& step) {
            EXPECT_FALSE(step.escaped) << "run " << step.failAt;
            if (list == nullptr) {
                // A null answer is accepted only in a run where an allocation was made to fail.
                EXPECT_TRUE(step.injected) << "run " << step.failAt;
                ++nullAnswers;
            } else {
                const size_t size = ReadDevices(list).size();
                EXPECT_LE(size, 3u) << "run " << step.failAt;
                // A run without a failure must give all 3 records; one with a failure may give
                // from 0 to 3.
                EXPECT_TRUE(step.injected || size == 3u) << "run " << step.failAt;
                list->Release();
            }
            // Cleared for the next run: if its call threw, the assignment would not happen and the
            // old, released pointer would be read again.
            list = nullptr;
        });
    allocfail::RecordSweep("GetDeviceList", result);
    EXPECT_EQ(result.escapedRuns, 0);
    // At least one run must have taken the path that answers null; otherwise the sweep could pass
    // on shortened lists alone.
    EXPECT_GT(nullAnswers, 0);
}

}  // namespace
}  // namespace moduletest
