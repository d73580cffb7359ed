// Connect and its progress callback, as the host and the connection library
// see them: the first use of the library, the kept name, the announcement,
// the choice of device, the profile and the parameter block, the failure
// paths and the reports of the callback.
#include <windows.h>

#if !defined(_WIN32)
#include <pthread.h>
#endif
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#endif

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "AllocFailure.h"
#include "HostGate.h"
#include "ServiceTestPeer.h"
#include "ServiceTestSupport.h"

namespace moduletest {
namespace {

using namespace DialbridgeText;

// Drives Connect on a service wired to a sample host and a simulated connection library, then
// judges it by three traces: the calls the library counted or logged, the bytes of the parameter
// block it was given, and the events the listener saw. ConnectTest turns a received block into a
// string and builds the block to compare it with; the fixtures derived from it add table rows or
// proxies. Devices, results, profiles and progress reports are arranged first, since Connect
// consumes them while it runs. The closing tests inject allocation failures or search released
// memory, so they also switch off recording, logging or the observer and route calls through the
// proxies.
const std::wstring kAnnouncement = L"Connecting to Internet...";

// Keeps no state of its own: the service, host, listener and library watch that the tests use come
// from the base fixture. The helpers compare whole blocks as strings, so a stray byte anywhere in
// the 2060 bytes fails a test.
class ConnectTest : public ServiceTestBase {
protected:
    // The parameter block of the first NdisConnect call, as the library
    // received it.
    static std::string ReceivedBlock() {
        // Looks at the first NdisConnect call, so further Connects in the same test do not change
        // the answer.
        NdisSimCall call{};
        if (!FirstCallOf(NDISSIM_CONNECT, &call)) {
            ADD_FAILURE() << "no NdisConnect call";
            // The recorded failure does not end the test. The empty string keeps later comparisons
            // defined, but a caller that cuts the block by offset must check its size first.
            return std::string();
        }
        // The length is passed because the block is full of zero bytes; a string built from the
        // pointer alone would end at the first one.
        return std::string(reinterpret_cast<const char*>(&call.params), sizeof(call.params));
    }

    // 2060 bytes: eight fields of 257 bytes from offset 0, each its text and
    // then zeros, and the options as a 32-bit little-endian value at 2056.
    static std::string ExpectedBlock(const std::array<std::string, 8>& fields, uint32_t options) {
        // Starts as all zeros, so the padding after a text and the fields left empty need no
        // further work.
        std::string block(2060, '\0');
        for (size_t i = 0; i < fields.size(); ++i) {
            // Replaces as many bytes as it inserts, which keeps the block at 2060 bytes. Field 7
            // starts at 7 * 257 = 1799 and ends at 2055, right before the options. A text here
            // must be at most 256 bytes long, or it would spoil the next field and its own closing
            // zero.
            block.replace(i * 257, fields[i].size(), fields[i]);
        }
        // Writes the value byte by byte, lowest first, so the expected bytes do not depend on the
        // machine's byte order: 3 becomes 03 00 00 00.
        for (size_t i = 0; i < 4; ++i) {
            block[2056 + i] = static_cast<char>((options >> (8 * i)) & 0xFFu);
        }
        return block;
    }

    // Connects "Internet" with `profile`; the block the library received.
    std::string ConnectWithProfile(const ProfileData& profile) {
        // The profile has to be in the host before Connect, which fetches it by name during the
        // call.
        host.SetProfile(L"Internet", profile);
        EXPECT_TRUE(service->Connect(L"Internet"));
        return ReceivedBlock();
    }
};

// Covers the work tied to the first Connect: asking for the connection state and starting the
// detect thread. The first call is made to fail so that a repeat of this work on the next,
// successful call would show up in the counts.
TEST_F(ConnectTest, FirstConnectPutsTheLibraryInUseOnceEvenWhenItFails) {
    // With no device the first Connect fails, but only after the library has been put in use.
    ndissim::SetDevices({});
    EXPECT_FALSE(ServiceTestPeer::DetectThread(*impl)->IsRunning());

    EXPECT_FALSE(service->Connect(L"Internet"));
    EXPECT_EQ(NdisSimCountCalls(NDISSIM_GET_CONN_STATE), 1);
    NdisSimCall first{};
    ASSERT_EQ(NdisSimGetCall(0, &first), 0);
    EXPECT_EQ(first.function, NDISSIM_GET_CONN_STATE) << "the state is asked before anything else";
    EXPECT_TRUE(ServiceTestPeer::DetectThread(*impl)->IsRunning());
    // The notification call comes in asynchronously once the detect thread runs. Waiting for it
    // before the thread is stopped settles the count at 1, so the last check can prove that no
    // second one followed.
    ASSERT_TRUE(watch.WaitForCalls(NDISSIM_CONNECTION_NOTIFICATION, 1));

    // A stopped thread shows whether a later Connect starts it again.
    OnDestroy();
    ASSERT_FALSE(ServiceTestPeer::DetectThread(*impl)->IsRunning());
    ndissim::SetDevices({"Ethernet adapter"});
    EXPECT_TRUE(service->Connect(L"Internet"));
    EXPECT_TRUE(service->Connect(L"Internet"));
    // Three Connects have been made by now and the state was still asked just once, although the
    // first of them failed.
    EXPECT_EQ(NdisSimCountCalls(NDISSIM_GET_CONN_STATE), 1);
    EXPECT_FALSE(ServiceTestPeer::DetectThread(*impl)->IsRunning());
    EXPECT_EQ(NdisSimCountCalls(NDISSIM_CONNECTION_NOTIFICATION), 1);
}

// One locale text and name, with the first message the listener should get for them.
struct AnnouncementCase {
    const char* label;
    std::optional<std::wstring> text;  // nullopt: the locale manager has none
    const wchar_t* name;
    std::wstring expected;
};

class AnnouncementTest : public ConnectTest, public ::testing::WithParamInterface<AnnouncementCase> {};

TEST_P(AnnouncementTest, FirstPercentSignBecomesTheName) {
    const AnnouncementCase& row = GetParam();
    // A text that is present but empty and a text that is missing are arranged differently, yet
    // both rows expect an empty announcement rather than none.
    if (row.text) {
        host.SetText(kConnectId, kModule, *row.text);
    } else {
        host.RemoveText(kConnectId, kModule);
    }
    // The answer is ignored: the announcement goes out before the profile is looked up, so it is
    // there even for a name such as "50%" or null whose Connect may fail.
    service->Connect(row.name);
    const std::vector<ListenerEvent> events = listener.Events();
    // Stops the test here, because front() on an empty vector is undefined.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(Describe({events.front()}), std::vector<std::wstring>{Message(row.expected)});
}

// The name is put in once and the result is not scanned again: "%-%" with the name "50%" gives
// "50%-%", where the percent sign from the name and the second placeholder both stay. A null name
// counts as empty text, so "Connecting to %..." becomes "Connecting to ...".
INSTANTIATE_TEST_SUITE_P(
    Texts, AnnouncementTest,
    ::testing::Values(AnnouncementCase{"Middle", L"Connecting to %...", L"Internet", L"Connecting to Internet..."},
                      AnnouncementCase{"Single", L"%", L"Internet", L"Internet"},
                      AnnouncementCase{"Double", L"%%", L"Internet", L"Internet%"},
                      AnnouncementCase{"Trailing", L"Dial %", L"Internet", L"Dial Internet"},
                      AnnouncementCase{"NameHoldsPercent", L"%-%", L"50%", L"50%-%"},
                      AnnouncementCase{"NoPlaceholder", L"Connecting now", L"Internet", L"Connecting now"},
                      AnnouncementCase{"EmptyText", L"", L"Internet", L""},
                      AnnouncementCase{"NoText", std::nullopt, L"Internet", L""},
                      AnnouncementCase{"NullName", L"Connecting to %...", nullptr, L"Connecting to ..."}),
    LabelName());

// A device list with the search it should cause. The index list shows where the search stopped and
// whether device 0 was asked for again afterwards.
struct DeviceCase {
    const char* label;
    std::vector<std::string> devices;
    std::optional<std::string> selected;  // the name given to NdisSelectDevice
    std::vector<int32_t> indices;         // NdisGetDeviceName calls, in order
    bool deviceFound;
};

class DeviceChoiceTest : public ConnectTest, public ::testing::WithParamInterface<DeviceCase> {};

// The search asks for names from index 0 until one contains VORTAN or is empty. A match is
// selected at once. Without one, device 0 is asked for a second time: if it has a name, Connect
// goes on without selecting anything, and if it is empty, there is no device.
TEST_P(DeviceChoiceTest, PrefersVortanAndStopsAtTheFirstEmptyName) {
    const DeviceCase& row = GetParam();
    ndissim::SetDevices(row.devices);

    EXPECT_EQ(service->Connect(L"Internet"), row.deviceFound);

    EXPECT_EQ(DeviceNameIndices(), row.indices);
    const std::vector<NdisSimCall> selects = ndissim::CallsOf(NDISSIM_SELECT_DEVICE);
    if (row.selected) {
        // The size is asserted because the next check reads element 0.
        ASSERT_EQ(selects.size(), 1u);
        EXPECT_STREQ(selects[0].text, row.selected->c_str());
    } else {
        EXPECT_TRUE(selects.empty());
    }
    if (row.deviceFound) {
        EXPECT_EQ(NdisSimCountCalls(NDISSIM_CONNECT), 1);
    } else {
        // Without a device Connect ends right after the message: the profile manager is not even
        // queried and NdisConnect is not called.
        EXPECT_EQ(Describe(listener.Events()), (std::vector<std::wstring>{Message(kAnnouncement), Message(kNoDevice)}));
        EXPECT_EQ(host.QueryCount(ServiceKind::ProfileMgr), 0);
        EXPECT_EQ(NdisSimCountCalls(NDISSIM_CONNECT), 0);
    }
}

// VortanSecond asks 0 and 1 and stops at the match. OnlyDevice0 asks 0, gets an empty name at 1,
// then asks 0 again. OtherLetterCase shows that case and spacing must match exactly: four names
// fail, index 4 is empty, and 0 follows. In VortanAfterAnEmptyName the empty name at 1 hides the
// match at 2.
INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceChoiceTest,
    ::testing::Values(
        DeviceCase{"VortanSecond", {"Ethernet adapter", "Data modem VORTAN 7"}, "Data modem VORTAN 7", {0, 1}, true},
        DeviceCase{"FirstVortanWins", {"VORTAN A", "VORTAN B"}, "VORTAN A", {0}, true},
        DeviceCase{"VortanInsideAName", {"xxVORTANxx"}, "xxVORTANxx", {0}, true},
        DeviceCase{"OnlyDevice0", {"Ethernet adapter"}, std::nullopt, {0, 1, 0}, true},
        DeviceCase{"OtherLetterCase",
                   {"Ethernet adapter", "vortan modem", "Vortan modem", "VORTA N"},
                   std::nullopt,
                   {0, 1, 2, 3, 4, 0},
                   true},
        DeviceCase{
            "VortanAfterAnEmptyName", {"Ethernet adapter", "", "Data modem VORTAN 7"}, std::nullopt, {0, 1, 0}, true},
        DeviceCase{"NoDevice", {}, std::nullopt, {0, 0}, false},
        DeviceCase{"Device0Empty", {"", "Data modem VORTAN 7"}, std::nullopt, {0, 0}, false}),
    LabelName());

TEST_F(ConnectTest, DeviceSearchIsBoundedWhenTheLibraryNeverEndsItsList) {
    NdisSimSetEndlessDevices(1);
    // Keeps tens of thousands of name requests out of the library's log. The checks below
    // therefore rest on the call counts and on the highest index seen by the watch.
    NdisSimSetLogging(0);
    EXPECT_TRUE(service->Connect(L"Internet"));
    // The search may use indices 0 to 65534, which is 65535 requests; the one added is the second
    // request for device 0 after the search finds no match.
    EXPECT_LE(NdisSimCountCalls(NDISSIM_GET_DEVICE_NAME), 65535 + 1);
    EXPECT_LT(watch.HighestDeviceIndex(), 65535);
    EXPECT_EQ(NdisSimCountCalls(NDISSIM_SELECT_DEVICE), 0);
    EXPECT_EQ(NdisSimCountCalls(NDISSIM_CONNECT), 1);
}

// Null and empty names must stay distinct on their way to the profile manager: null arrives as no
// name at all, L"" as a name of length zero. The answers of Connect do not matter here, only the
// requests it made.
TEST_F(ConnectTest, GetProfileReceivesTheNameAsGivenAndValue0) {
    service->Connect(L"Internet");
    service->Connect(nullptr);
    service->Connect(L"");
    const std::vector<ProfileRequest> requests = host.ProfileRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].name, std::optional<std::wstring>(L"Internet"));
    EXPECT_EQ(requests[1].name, std::nullopt);
    EXPECT_EQ(requests[2].name, std::optional<std::wstring>(L""));
    for (const ProfileRequest& request : requests) {
        EXPECT_EQ(request.value, 0u);
    }
}

TEST_F(ConnectTest, BlockHoldsEachTextAtItsOffsetFollowedByZeros) {
    ProfileData profile = MakeProfile(
        {L"user@example.net", L"pa55word", L"*99#", L"", L"", L"apn.example", L"10.0.0.1", L"the eighth text"}, L"true",
        L"true");
    // A missing text must leave its field as zeros, just as the empty text before it does, without
    // shifting the texts that follow: the sixth still starts at 5 * 257 = 1285.
    profile.texts[4].reset();  // a text the profile does not give
    const std::string block = ConnectWithProfile(profile);
    EXPECT_EQ(block,
              ExpectedBlock(
                  {"user@example.net", "pa55word", "*99#", "", "", "apn.example", "10.0.0.1", "the eighth text"}, 3));
}

// With the first option "true" and the second null, the options value is 1 and the other 2056
// bytes stay zero.
TEST_F(ConnectTest, BlockOfAProfileWithoutTextsIsZeroApartFromOptions) {
    const std::string block = ConnectWithProfile(MakeProfile({}, L"true", nullptr));
    EXPECT_EQ(block, ExpectedBlock({}, 1));
}

// The first option stands for bit 0 and the second for bit 1 of the expected value, so both
// together give 3.
struct OptionsCase {
    const char* label;
    const wchar_t* option1;
    const wchar_t* option2;
    uint32_t expected;
};

class OptionsTest : public ConnectTest, public ::testing::WithParamInterface<OptionsCase> {};

TEST_P(OptionsTest, OnlyTheExactWordTrueSetsABit) {
    const OptionsCase& row = GetParam();
    const std::string block = ConnectWithProfile(MakeProfile({L"user"}, row.option1, row.option2));
    // A Connect that never reached the library yields an empty block, on which substr(2056) would
    // throw.
    ASSERT_EQ(block.size(), 2060u);
    // Compares the last four bytes alone, so the row does not depend on the text that the profile
    // also holds.
    EXPECT_EQ(block.substr(2056), ExpectedBlock({}, row.expected).substr(2056));
}

// The comparison is exact: another letter case, a space before or after the word, null, and other
// affirmative words such as "1" or "yes" all leave the bit clear.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionsTest,
    ::testing::Values(OptionsCase{"BothTrue", L"true", L"true", 3}, OptionsCase{"FirstTrue", L"true", L"false", 1},
                      OptionsCase{"SecondTrue", L"no", L"true", 2}, OptionsCase{"Capital", L"True", L"TRUE", 0},
                      OptionsCase{"LeadingSpace", L" true", L"true ", 0}, OptionsCase{"Null", nullptr, nullptr, 0},
                      OptionsCase{"Empty", L"", L"", 0}, OptionsCase{"Other", L"1", L"yes", 0}),
    LabelName());

// Texts that fill or overflow a field. Rows for wide characters beyond ASCII
// hold only where wchar_t is a whole character and code page 0 is UTF-8
// (Linux); the UTF-16 case of Windows has its own test below.
struct CutCase {
    const char* label;
    std::wstring text;
    std::string expected;
    // Set for rows whose expected bytes are UTF-8; they are skipped where wchar_t is not four
    // bytes wide.
    bool utf8Only;
};

class TextCutTest : public ConnectTest, public ::testing::WithParamInterface<CutCase> {};

// A field of 257 bytes keeps its last byte for the closing zero, which leaves 256 for text. A
// character whose bytes would pass that limit is dropped whole, and nothing after it is taken
// either.
TEST_P(TextCutTest, FieldGetsTheLongestPrefixOfWholeCharactersThatFits) {
    const CutCase& row = GetParam();
    if (row.utf8Only && sizeof(wchar_t) != 4) {
        GTEST_SKIP() << "needs UTF-32 wide text and UTF-8 as code page 0";
    }
    // The same text in every field: none may run into the next one, nor the
    // last one into the options.
    const std::vector<std::wstring> texts(8, row.text);
    const std::string block = ConnectWithProfile(MakeProfile(texts, L"true", L"true"));
    std::array<std::string, 8> fields;
    fields.fill(row.expected);
    EXPECT_EQ(block, ExpectedBlock(fields, 3));
}

// Repeats a string rather than a single character; the string constructor that takes a count can
// repeat just one element.
std::wstring Repeat(const wchar_t* text, size_t count) {
    std::wstring out;
    for (size_t i = 0; i < count; ++i) {
        out += text;
    }
    return out;
}

// The narrow twin is needed for UTF-8, where one character such as "\xc3\xa9" takes two elements.
std::string Repeat(const char* text, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += text;
    }
    return out;
}

// In TwoByteCharacters the letter and 127 pairs make 1 + 254 = 255 bytes; one more pair would
// reach 257, so the last text byte stays unused. In TwoByteCharacterAcrossTheEnd, 255 + 2 is too
// long, and the "x" behind it is not pulled forward into the free byte. A four-byte character fits
// after 252 letters (256) but not after 254 (258).
INSTANTIATE_TEST_SUITE_P(
    Texts, TextCutTest,
    ::testing::Values(CutCase{"Ascii256FillsTheField", std::wstring(256, L'a'), std::string(256, 'a'), false},
                      CutCase{"Ascii300IsCut", std::wstring(300, L'b'), std::string(256, 'b'), false},
                      CutCase{"TwoByteCharacterEndsAt256", std::wstring(254, L'a') + L"\u00e9",
                              std::string(254, 'a') + "\xc3\xa9", true},
                      CutCase{"TwoByteCharacterAcrossTheEnd", std::wstring(255, L'a') + L"\u00e9x",
                              std::string(255, 'a'), true},
                      CutCase{"TwoByteCharacters", L"a" + Repeat(L"\u00e9", 200), "a" + Repeat("\xc3\xa9", 127), true},
                      CutCase{"FourByteCharacterEndsAt256", std::wstring(252, L'a') + L"\U0001F600",
                              std::string(252, 'a') + "\xf0\x9f\x98\x80", true},
                      CutCase{"FourByteCharacterAcrossTheEnd", std::wstring(254, L'a') + L"\U0001F600b",
                              std::string(254, 'a'), true}),
    LabelName());

// Here one character takes two wide units, so a cut made by counting units could leave a lone half
// at the end of the field.
TEST_F(ConnectTest, CutNeverEndsBetweenTheHalvesOfASurrogatePair) {
    if (sizeof(wchar_t) != 2) {
        GTEST_SKIP() << "wide text is UTF-16 only on Windows";
    }
    const std::wstring pair = L"\U0001F600";
    char converted[8] = {};
    // Asks the active code page itself how many bytes the pair takes, since that differs between
    // systems. The length 2 is given instead of -1 so that no closing zero is counted in the
    // result.
    const int pairBytes = WideCharToMultiByte(CP_ACP, 0, pair.c_str(), 2, converted,
                                              static_cast<int>(sizeof(converted)), nullptr, nullptr);
    ASSERT_GT(pairBytes, 0);
    // 255 bytes of text, then the pair: it fits only if the code page writes
    // it as one byte; otherwise the cut goes before its first half.
    std::string expected(255, 'a');
    // With one byte the text comes to 256 and fills the field, leaving no room for the "b". With
    // more, the expected text stays at 255 letters.
    if (pairBytes == 1) {
        expected += converted[0];
    }
    const std::string block =
        ConnectWithProfile(MakeProfile({std::wstring(255, L'a') + pair + L"b"}, nullptr, nullptr));
    EXPECT_EQ(block, ExpectedBlock({expected}, 0));
}

// The setup is a plain function pointer, so the lambdas in the table capture nothing and get the
// host as an argument. The last field counts NdisConnect calls and tells whether Connect gave up
// before the library or was refused by it.
struct FailureCase {
    const char* label;
    void (*arrange)(SampleHost& host);
    const wchar_t* name;
    bool result;
    std::vector<std::wstring> events;
    int32_t connects;
};

class FailureTest : public ConnectTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, ReportsInOrderAndKeepsTheName) {
    const FailureCase& row = GetParam();
    row.arrange(host);

    EXPECT_EQ(service->Connect(row.name), row.result);

    EXPECT_EQ(Describe(listener.Events()), row.events);
    EXPECT_EQ(NdisSimCountCalls(NDISSIM_CONNECT), row.connects);
    // The name was kept before any check.
    NdisSimSetConnState(1);
    INetConnectStatus* status = service->GetConnectStatus();
    ASSERT_NE(status, nullptr);
    const std::vector<StatusRecord> records = TakeRecords(status);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].connectName, row.name);
}

// Sets the code NdisConnect answers with. Rows that do not call it leave the library accepting the
// connection.
void ConnectResult(int32_t code) {
    NdisSimSetResult(NDISSIM_CONNECT, code);
}

const std::wstring kUnknownAnnouncement = L"Connecting to Unknown...";

// The rows follow the order in which Connect checks things: device, profile manager, profile, then
// the library's answer. The first five end with one message and no NdisConnect call. A refusal
// sends its message first and a status after it: 38 has a message of its own and status 7, 39 and
// 40 share the no-device message, and other codes get the general one, these with status 0.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTest,
    ::testing::Values(FailureCase{"NoDevice",
                                  [](SampleHost&) { ndissim::SetDevices({}); },
                                  L"Internet",
                                  false,
                                  {Message(kAnnouncement), Message(kNoDevice)},
                                  0},
                      FailureCase{"NoProfileManager",
                                  [](SampleHost& h) { h.SetServiceAbsent(ServiceKind::ProfileMgr); },
                                  L"Internet",
                                  false,
                                  {Message(kAnnouncement), Message(kNoProfile)},
                                  0},
                      FailureCase{"ProfileManagerOfAnotherInterface",
                                  [](SampleHost& h) { h.SetWrongInterface(ServiceKind::ProfileMgr); },
                                  L"Internet",
                                  false,
                                  {Message(kAnnouncement), Message(kNoProfile)},
                                  0},
                      FailureCase{"NoProfile",
                                  [](SampleHost&) {},
                                  L"Unknown",
                                  false,
                                  {Message(kUnknownAnnouncement), Message(kNoProfile)},
                                  0},
                      FailureCase{"ProfileNotValid",
                                  [](SampleHost& h) {
                                      ProfileData profile = MakeProfile({L"user"});
                                      // A profile that exists but is not valid is reported exactly
                                      // like one that is missing.
                                      profile.valid = false;
                                      h.SetProfile(L"Internet", profile);
                                  },
                                  L"Internet",
                                  false,
                                  {Message(kAnnouncement), Message(kNoProfile)},
                                  0},
                      FailureCase{"Refused38",
                                  [](SampleHost&) { ConnectResult(38); },
                                  L"Internet",
                                  false,
                                  {Message(kAnnouncement), Message(kError38), StatusSet(L"Internet", kDevice0, 7)},
                                  1},
                      FailureCase{"Refused39",
                                  [](SampleHost&) { ConnectResult(39); },
                                  L"Internet",
                                  false,
                                  {Message(kAnnouncement), Message(kNoDevice), StatusSet(L"Internet", kDevice0, 0)},
                                  1},
                      FailureCase{"Refused40",
                                  [](SampleHost&) { ConnectResult(40); },
                                  L"Internet",
                                  false,
                                  {Message(kAnnouncement), Message(kNoDevice), StatusSet(L"Internet", kDevice0, 0)},
                                  1},
                      FailureCase{"Refused41",
                                  [](SampleHost&) { ConnectResult(41); },
                                  L"Internet",
                                  false,
                                  {Message(kAnnouncement), Message(kOtherError), StatusSet(L"Internet", kDevice0, 0)},
                                  1},
                      FailureCase{"RefusedMinus1",
                                  [](SampleHost&) { ConnectResult(-1); },
                                  L"Internet",
                                  false,
                                  {Message(kAnnouncement), Message(kOtherError), StatusSet(L"Internet", kDevice0, 0)},
                                  1},
                      FailureCase{"Accepted", [](SampleHost&) {}, L"Internet", true, {Message(kAnnouncement)}, 1}),
    LabelName());

// One progress report from the library and the events it should add. An empty list means that the
// callback stays silent.
struct ProgressCase {
    const char* label;
    int32_t progress;
    int32_t error;
    std::vector<std::wstring> reports;  // after the announcement
};

class ProgressTest : public ConnectTest,
                     public ::testing::WithParamInterface<std::tuple<ProgressCase, NdisSimProgressMode>> {};

// Connect answers true in each row, even when the callback reports an error, because its answer
// reflects whether NdisConnect accepted the request.
TEST_P(ProgressTest, ErrorsAndTheConnectedCodeAreReported) {
    const auto& [row, mode] = GetParam();
    NdisSimSetConnectProgress(mode, row.progress, row.error);

    EXPECT_TRUE(service->Connect(L"Internet"));
    // In thread mode the report can arrive after Connect has returned; without this wait the
    // events could be read too early.
    NdisSimWaitIdle();

    std::vector<std::wstring> expected{Message(kAnnouncement)};
    expected.insert(expected.end(), row.reports.begin(), row.reports.end());
    const std::vector<ListenerEvent> events = listener.Events();
    EXPECT_EQ(Describe(events), expected);
    const auto self = static_cast<uint32_t>(GetCurrentThreadId());
    // Starts at 1 because event 0 is the announcement, which Connect sends itself. The others must
    // come on the thread the library made the callback on, with no hand-over to another.
    for (size_t i = 1; i < events.size(); ++i) {
        if (mode == NDISSIM_PROGRESS_INLINE) {
            EXPECT_EQ(events[i].threadId, self) << "report " << i;
        } else {
            EXPECT_NE(events[i].threadId, self) << "report " << i;
        }
    }
}

// A nonzero error wins over the progress value: progress 1 with error 38 gives status 5 and the
// error message, not the connected status. Here the status comes before the message, the reverse
// of a refusal, and carries an empty name. Without an error only progress 1 is reported; 0, 2 and
// -1 add nothing.
INSTANTIATE_TEST_SUITE_P(
    Reports, ProgressTest,
    ::testing::Combine(
        ::testing::Values(ProgressCase{"Connected", 1, 0, {StatusSet(L"Internet", kDevice0, 1)}},
                          ProgressCase{"ErrorWithProgress1", 1, 38, {StatusSet(L"", kDevice0, 5), Message(kError38)}},
                          ProgressCase{"Error39", 0, 39, {StatusSet(L"", kDevice0, 5), Message(kNoDevice)}},
                          ProgressCase{"Error41", 2, 41, {StatusSet(L"", kDevice0, 5), Message(kOtherError)}},
                          ProgressCase{"Progress0", 0, 0, {}}, ProgressCase{"Progress2", 2, 0, {}},
                          ProgressCase{"ProgressMinus1", -1, 0, {}}),
        ::testing::Values(NDISSIM_PROGRESS_INLINE, NDISSIM_PROGRESS_THREAD)),
    [](const auto& test) {
        // Both parts are needed to keep the test names unique, as each row runs once in each mode,
        // for example Connected_Inline and Connected_LibraryThread.
        return std::string(std::get<0>(test.param).label) +
               (std::get<1>(test.param) == NDISSIM_PROGRESS_INLINE ? "_Inline" : "_LibraryThread");
    });

TEST_F(ConnectTest, ConnectedReportCarriesTheNameKeptAtThatMoment) {
    ASSERT_TRUE(service->Connect(L"Internet"));
    // This call fails for want of a profile, yet it has already replaced the kept name. The later
    // report therefore says "Unknown", although the connection the library accepted was made for
    // "Internet".
    EXPECT_FALSE(service->Connect(L"Unknown"));
    // Drops the announcements and the failure message, so the report fired next is the one event
    // left to compare.
    listener.Clear();
    ASSERT_EQ(NdisSimFireProgress(1, 0, 1), 0);
    EXPECT_EQ(Describe(listener.Events()), std::vector<std::wstring>{StatusSet(L"Unknown", kDevice0, 1)});
}

TEST_F(ConnectTest, NoTraceLineHoldsAProfileText) {
    const std::vector<std::wstring> secrets{L"user-4f7a1c@example.net", L"pa55-9b2e-word", L"apn-3d81-private"};
    host.SetProfile(L"Internet", MakeProfile(secrets, L"true", L"true"));
    // The three steps that follow take different paths: an accepted Connect whose callback reports
    // error 41, a refused Connect, and a notice that is known to write a trace line.
    NdisSimSetConnectProgress(NDISSIM_PROGRESS_INLINE, 1, 41);
    EXPECT_TRUE(service->Connect(L"Internet"));
    ConnectResult(38);
    EXPECT_FALSE(service->Connect(L"Internet"));
    notify->Notify(68, 1, 2);

    const std::vector<TraceLine> lines = host.TraceLines();
    // With no lines at all the loop below would pass without having checked anything.
    ASSERT_FALSE(lines.empty()) << "the hibernate notice writes a line";
    for (const TraceLine& line : lines) {
        for (const std::wstring& secret : secrets) {
            // The secrets are plain ASCII, so copying them character by character gives the same
            // text that a narrow trace line would hold.
            EXPECT_EQ(line.text.find(std::string(secret.begin(), secret.end())), std::string::npos) << line.text;
        }
    }
}

// The block holds the user's credentials only while NdisConnect runs: a
// refusal reports while Connect still owns the block, so the listener can
// look at it then. And every converted copy of a profile text is wiped
// before its memory is freed.
TEST_F(ConnectTest, BlockAndConvertedTextsAreWipedOnceNdisConnectReturns) {
    const std::string marker = "Zq7-private-credential";
    std::vector<std::wstring> texts;
    for (int i = 1; i <= 8; ++i) {
        const std::string text = marker + "-" + std::to_string(i) + "@example.net";
        texts.emplace_back(text.begin(), text.end());
    }
    // The marker lies behind 300 other characters and never reaches this field, but a full
    // conversion of the text would still hold it in its buffer.
    texts[1] = std::wstring(300, L'x') + texts[1];  // a text that is cut
    // 236 letters leave 20 bytes of the field, so the cut falls inside the 22-character marker.
    texts[2] = std::wstring(256 - 20, L'y') + texts[2];
    host.SetProfile(L"Internet", MakeProfile(texts, L"true", L"true"));
    ConnectResult(41);
    // The library keeps its own copies in its log, which lives on; no
    // observer, whose copy of each call would be freed on this thread.
    NdisSimSetObserver(nullptr, nullptr);
    std::string blockAtTheRefusal;
    // Runs inside Connect, at the moment the refusal is reported. If that message never came, the
    // copy would stay empty and fail the comparison with a block of zeros.
    listener.SetHook([&blockAtTheRefusal](const ListenerEvent& event) {
        const NdisConnectParams* block = NdisSimLastConnectParams();
        if (event.kind == ListenerEvent::Kind::Message && event.text == kOtherError && block != nullptr) {
            blockAtTheRefusal.assign(reinterpret_cast<const char*>(block), sizeof(*block));
        }
    });

    uint64_t scanned = 0;
    uint64_t holding = 0;
    {
        // The scan covers just this scope, so buffers the test itself frees before or after are
        // not counted. Both numbers are read while the scan is still alive.
        const allocfail::FreedBlockScan scan(marker);
        EXPECT_FALSE(service->Connect(L"Internet"));
        scanned = scan.BlocksScanned();
        holding = scan.BlocksHoldingTheNeedle();
    }
    // The hook refers to a local string of this test and must not outlive it.
    listener.SetHook(nullptr);

    // Shows that the texts did get into the block; otherwise finding it zeroed later would prove
    // nothing.
    EXPECT_NE(ReceivedBlock().find(marker), std::string::npos) << "the library received the texts";
    EXPECT_EQ(blockAtTheRefusal, std::string(sizeof(NdisConnectParams), '\0')) << "the block after NdisConnect";
    // Eight texts need at least eight conversions. A scan that saw fewer blocks would make the
    // zero below meaningless.
    EXPECT_GT(scanned, 8u) << "the conversions free their buffers on this thread";
    EXPECT_EQ(holding, 0u) << "freed memory still held a profile text";
}

// The module reaches the host and the listener through proxies that keep the
// injected failures inside the module (and, on Linux, the library).
class ConnectSweepTest : public ConnectTest {
protected:
    // Built after the base fixture's objects that they wrap and destroyed before them. They take
    // no part until a test hands them to SetHost and AddEventSink.
    PausingHost pausingHost{host};
    PausingListener pausingListener{listener};
};

// Every run fails one allocation more of Connect: it answers false and lets
// nothing out, and whatever it obtained from the host is given back each
// time; ASan finds no leak at the end.
TEST_F(ConnectSweepTest, AllocationFailureAnswersFalseAndReleasesEveryHostObject) {
    ALLOC_FAILURE_SKIP_UNDER_TSAN();
    // Too long for the buffer inside a std::wstring, so copying the name needs an allocation that
    // the sweep can make fail.
    const wchar_t* const name = L"Internet connection profile";
    host.SetProfile(name, MakeProfile({std::wstring(40, L'u'), std::wstring(300, L'p'), L"*99#"}, L"true", L"true"));
    host.SetRecording(false);
    // The library's own bookkeeping stays out of the sweep: no log, no
    // observer, and names short enough to be copied without allocating.
    NdisSimSetObserver(nullptr, nullptr);
    NdisSimSetLogging(0);
    // The match at index 1 takes the search through a second step and a selection, so these belong
    // to the swept path too.
    ndissim::SetDevices({"Modem", "Modem VORTAN"});
    NdisSimSetResult(NDISSIM_CONNECT, 41);  // the refusal path does the most
    plugin->SetHost(&pausingHost);
    // The plain listener is taken out first; left in, it would receive events directly as well as
    // through the proxy.
    ASSERT_TRUE(service->RemoveEventSink(&listener));
    ASSERT_TRUE(service->AddEventSink(&pausingListener));

    // Starts as true, the wrong answer. If an exception left Connect, the assignment would not
    // happen and the check for false would fail.
    bool connected = true;
    const allocfail::SweepResult result = allocfail::SweepAllocations(
        allocfail::Mode::FailNth, [&] { connected = service->Connect(name); },
        [&](const allocfail::SweepStep& step) {
            EXPECT_FALSE(step.escaped) << "run " << step.failAt;
            EXPECT_FALSE(connected) << "run " << step.failAt;
            // Reset for the next run, so an answer left over from this one cannot pass for a new
            // one.
            connected = true;
            // Checked after each run rather than once at the end, so a host object that was not
            // given back is tied to the allocation that failed.
            EXPECT_TRUE(host.AllReleased()) << "run " << step.failAt;
            EXPECT_EQ(host.MisuseCount(), 0) << "run " << step.failAt;
        });
    allocfail::RecordSweep("Connect", result);

    plugin->SetHost(host.Host());
    EXPECT_EQ(result.escapedRuns, 0);
    // Guards against a sweep that passes because Connect gave up early and hardly allocated
    // anything.
    EXPECT_GT(result.failurePoints, 10);
    const std::vector<std::wstring> messages = listener.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), kOtherError) << "the untouched run went through to the refusal";
}

#if !defined(_WIN32)
// The block is wiped on the paths that return before NdisConnect as well:
// when a profile text cannot be converted for want of memory, Connect gives
// up with the texts before it already in the block. Each run is made on a
// thread whose stack the test owns, so that the memory the block lay in can
// be read once Connect has returned.
TEST_F(ConnectSweepTest, BlockOnTheStackIsWipedWhenAConversionRunsOutOfMemory) {
    ALLOC_FAILURE_SKIP_UNDER_TSAN();
    const std::string marker = "Zq7-stack-credential";
    std::vector<std::wstring> texts;
    for (int i = 1; i <= 8; ++i) {
        const std::string text = marker + "-" + std::to_string(i) + "@example.net";
        texts.emplace_back(text.begin(), text.end());
    }
    host.SetProfile(L"Internet", MakeProfile(texts));
    host.SetRecording(false);
    NdisSimSetObserver(nullptr, nullptr);
    NdisSimSetLogging(0);
    plugin->SetHost(&pausingHost);
    ASSERT_TRUE(service->RemoveEventSink(&listener));
    ASSERT_TRUE(service->AddEventSink(&pausingListener));

    // A thread function gets a single pointer, so this carries the input in and both results out.
    // It lives in the loop body, which is fine because the thread is joined before the body ends.
    struct Run {
        INDISService* service;
        int64_t failAt;
        bool injected = false;
        bool connected = false;
    };
    std::vector<char> stack(512 * 1024);
    int runsNotConnected = 0;
    // Has no upper bound: it ends with the first run in which no failure was injected, meaning
    // that Connect made fewer allocations than the number asked for.
    for (int64_t failAt = 1;; ++failAt) {
        // Clears what the previous run left, so a marker found later can only come from this one.
        std::fill(stack.begin(), stack.end(), '\0');
        Run run{service, failAt};
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_attr_init(&attributes), 0);
        ASSERT_EQ(pthread_attr_setstack(&attributes, stack.data(), stack.size()), 0);
        pthread_t thread;
        const int made = pthread_create(
            &thread, &attributes,
            [](void* argument) -> void* {
                auto& r = *static_cast<Run*>(argument);
                // Armed and disarmed right around Connect, so creating and ending the thread is
                // not part of the count.
                allocfail::Arm(allocfail::Mode::FailNth, r.failAt);
                r.connected = r.service->Connect(L"Internet");
                r.injected = allocfail::Disarm();
                return nullptr;
            },
            &run);
        // Allowed as soon as the thread has been created, which no longer needs the attributes.
        // Done before the assertion so that a failed creation releases them too.
        pthread_attr_destroy(&attributes);
        ASSERT_EQ(made, 0);
        // The stack may be read only after the thread has ended; before that its frames could
        // still change.
        ASSERT_EQ(pthread_join(thread, nullptr), 0);
#if defined(VALGRIND_MAKE_MEM_DEFINED)
        VALGRIND_MAKE_MEM_DEFINED(stack.data(), stack.size());  // the ended thread's frames
#endif
        const bool held = std::search(stack.begin(), stack.end(), marker.begin(), marker.end()) != stack.end();
        if (!run.injected) {
            // No refusal is arranged in this test, so the run without an injected failure must
            // connect.
            EXPECT_TRUE(run.connected);
            break;
        }
        // A run that still connected handed the block to the library, whose
        // own copies are its business (the wipe after NdisConnect has a test
        // of its own).
        if (!run.connected) {
            EXPECT_FALSE(held) << "run " << failAt << ": the stack still held a profile text";
            ++runsNotConnected;
        }
    }
    plugin->SetHost(host.Host());
    // Eight texts give at least eight places where a conversion can fail; a lower count would mean
    // that the runs did not reach them all.
    EXPECT_GT(runsNotConnected, 8) << "runs that failed while the texts were converted, among others";
}
#endif

}  // namespace
}  // namespace moduletest
