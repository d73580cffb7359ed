// One allocation-failure sweep over every operation a host can reach: each
// row of the table is run with its 1st, 2nd, 3rd ... allocation failing, and
// again with every allocation from the N-th on failing, until a run completes
// untouched. Each row and mode is a test case of its own, so that one can run
// alone (--gtest_filter='Rows/AllocSweepTest.*/GetDeviceList_FailNth'). After
// each run the test checks what a host can see: the operation's own plain
// answer (nothing ever escapes), the host objects given back, the reports the listener received, the
// module's allocation balance, and that the service still serves a normal
// call.
//
// Only the module's allocations are failed: it reaches the host through the
// pausing proxies of HostGate.h, and the listener allocates nothing. On Linux
// the simulated library and the Win32 stand-in share the thread's countdown
// (their operator new is the program's); their failures reach the module as
// exceptions like its own and are counted with them. On Windows every DLL has
// its own allocator, so they are not seen.
#include <BasePlugin.h>
#include <DeviceMgr.h>
#include <NetConnect.h>
#include <Notify.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cwchar>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "AllocFailure.h"
#include "CoreService.h"
#include "DialbridgeImpl.h"
#include "HostGate.h"
#include "ModuleFixture.h"
#include "ModuleGlobals.h"
#include "NDISServiceImpl.h"
#include "NdisSim.hpp"
#include "SampleHost.h"
#include "ServiceTestPeer.h"
#include "TextConversion.h"
#include "UserMessages.h"

namespace moduletest {
namespace {

using allocfail::Mode;

// --- The listener -------------------------------------------------------------

// Every status record in this test names the device at index 0.
const char* const kDevice0 = "Ethernet adapter (built in)";
const wchar_t* const kDevice0W = L"Ethernet adapter (built in)";

// One report a run may send: a message (its full text) or a record set (the
// connection name and status of its one record).
struct Expected {
    bool isSet = false;
    const wchar_t* text = L"";
    int32_t status = 0;
};

Expected Msg(const wchar_t* text) {
    return Expected{false, text, 0};
}

Expected Set(const wchar_t* connectName, int32_t status) {
    return Expected{true, connectName, status};
}

// Checks every report against the run's script, allocating nothing (it is
// called with the countdown running). Reports come in the script's order; a
// message may be empty (a text that could not be loaded is still sent); a
// record set may be missing (one whose record could not be added is not
// sent) and its device name may be empty (a name that could not be
// converted); a run cut short by an exception ends early. Anything else, and
// above all a set that is empty or holds more than one record, is a problem.
class CheckingListener final : public INetConnectEvent {
public:
    struct Tally {
        size_t expected = 0;
        size_t consumed = 0;  // script entries received
        size_t skipped = 0;   // record sets of the script not received
        int emptyMessages = 0;
        int emptyDeviceNames = 0;
        const char* problem = nullptr;  // the first one
    };

    void Expect(const std::vector<Expected>& script) {
        std::lock_guard lock(mutex_);
        if (script.size() > kMaxExpected) {
            ADD_FAILURE() << "script too long";
        }
        size_ = std::min(script.size(), kMaxExpected);
        std::copy_n(script.begin(), size_, script_);
        next_ = 0;
        tally_ = Tally{};
        tally_.expected = size_;
    }

    // Called on the reporting thread after each record set has been checked.
    void SetAfterStatus(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        afterStatus_ = std::move(hook);
    }

    Tally Get() const {
        std::lock_guard lock(mutex_);
        return tally_;
    }

    // Every report of the script arrived, whole.
    bool Complete() const {
        const Tally tally = Get();
        return tally.problem == nullptr && tally.consumed == tally.expected && tally.skipped == 0 &&
               tally.emptyMessages == 0 && tally.emptyDeviceNames == 0;
    }

    void OnConnectStatus(INetConnectStatus* set) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            Check(set);
            hook = afterStatus_;
        }
        if (hook) {
            hook();
        }
    }

    void OnMessage(const wchar_t* text) override {
        std::lock_guard lock(mutex_);
        if (text == nullptr) {
            Problem("a null text");
            return;
        }
        SkipMissingSets(nullptr, 0);
        if (next_ >= size_ || script_[next_].isSet) {
            Problem("an unexpected message");
            return;
        }
        if (*text == L'\0') {
            ++tally_.emptyMessages;
        } else if (std::wcscmp(text, script_[next_].text) != 0) {
            Problem("a message with a wrong text");
            return;
        }
        ++next_;
        ++tally_.consumed;
    }

private:
    static constexpr size_t kMaxExpected = 4;

    // Called with mutex_ held.
    void Check(INetConnectStatus* set) {
        if (set == nullptr) {
            Problem("a null record set");
            return;
        }
        if (!set->MoveFirst()) {
            Problem("an empty record set");
            return;
        }
        const wchar_t* name = set->GetConnectName();
        const wchar_t* device = set->GetDeviceName();
        const int32_t status = set->GetStatus();
        const int32_t type = set->GetConnectType();
        const int32_t reserved = set->GetReserved();
        if (set->MoveNext()) {
            Problem("a record set with more than one record");
            return;
        }
        if (type != 2 || reserved != 0) {
            Problem("a record with a wrong type or reserved value");
            return;
        }
        if (*device == L'\0') {
            ++tally_.emptyDeviceNames;
        } else if (std::wcscmp(device, kDevice0W) != 0) {
            Problem("a record with a wrong device name");
            return;
        }
        SkipMissingSets(name, status);
        if (next_ >= size_ || !Matches(script_[next_], name, status)) {
            Problem("an unexpected record set, or one with a wrong name or status");
            return;
        }
        ++next_;
        ++tally_.consumed;
    }

    static bool Matches(const Expected& expected, const wchar_t* name, int32_t status) {
        return expected.isSet && expected.status == status && std::wcscmp(expected.text, name) == 0;
    }

    // Passes over the record sets of the script that did not come: all of
    // them before a message (name null), those that do not match a set.
    void SkipMissingSets(const wchar_t* name, int32_t status) {
        while (next_ < size_ && script_[next_].isSet && (name == nullptr || !Matches(script_[next_], name, status))) {
            ++next_;
            ++tally_.skipped;
        }
    }

    void Problem(const char* what) {
        if (tally_.problem == nullptr) {
            tally_.problem = what;
        }
    }

    mutable std::mutex mutex_;
    Expected script_[kMaxExpected];      // guarded by mutex_
    size_t size_ = 0;                    // guarded by mutex_
    size_t next_ = 0;                    // guarded by mutex_
    Tally tally_;                        // guarded by mutex_
    std::function<void()> afterStatus_;  // guarded by mutex_
};

// --- The table ------------------------------------------------------------------

// Where a run starts: nothing made; the plug-in made and hosted; the service
// made, its faces fetched and the listener registered; the library in use
// after one accepted Connect (worker running, connection name kept).
enum class Start { Nothing, Created, Serving, InUse };

struct RunOutcome {
    int64_t failAt = 0;
    bool injected = false;
    std::exception_ptr escaped;
    int64_t balance = 0;  // the module's allocations minus its deallocations
};

struct SweepRow {
    const char* name = "";
    Start start = Start::Nothing;
    // The module keeps nothing from the run: its allocations balance.
    bool balanced = false;
    // The operation allocates. Those that only hand out or take down what
    // exists need not.
    bool allocates = true;
    // The reports a complete run sends, in order.
    std::vector<Expected> reports = {};
    // Disarmed, after the start state is built.
    std::function<void()> prepare = {};
    // Armed on the test thread; or, with onWorker, run disarmed while the
    // worker thread's countdown is armed.
    std::function<void()> operation = {};
    bool onWorker = false;
    // Disarmed, after the common checks.
    std::function<void(const RunOutcome&)> check = {};
};

constexpr const wchar_t* kProfileName = L"Internet connection profile";
constexpr const wchar_t* kUnlistedName = L"Unlisted connection profile";
constexpr const wchar_t* kDisabledName = L"Disabled connection profile";
constexpr int64_t kMaxRuns = 20000;
constexpr uint32_t kWaitMs = 30000;

// Results of the operation, kept without allocating.
struct Answers {
    bool ran = false;
    bool flag = false;
    bool registered = false;
    int32_t code = -1;
    IBasePlugin* plugin = nullptr;
    bool isNull = false;
    int records = 0;
    bool recordsRight = false;  // every record read as it should
    int emptyNames = 0;
    bool textEmpty = false;
    bool textExact = false;
};

class AllocSweepTest : public ::testing::Test {
protected:
    void SetUp() override {
        NdisSimReset();
        host.SetDialbridgeMessages();
        host.SetProfile(kProfileName, MakeProfile({L"user.name@example.net", std::wstring(300, L'p'), L"*99***1#",
                                                   L"internet.example.net", L"", L"dns1.example.net"},
                                                  L"true", L"true"));
        ProfileData disabled = MakeProfile({L"disabled.user@example.net"});
        disabled.valid = false;
        host.SetProfile(kDisabledName, disabled);
        announceProfile = Announcement(kProfileName);
        announceUnlisted = Announcement(kUnlistedName);
        announceDisabled = Announcement(kDisabledName);
    }

    void TearDown() override {
        EndRun();
        g_hostLink.SetHost(nullptr);
        NdisSimReset();
    }

    static std::wstring Announcement(const std::wstring& name) {
        std::wstring text = DialbridgeText::kConnect;
        text.replace(text.find(L'%'), 1, name);
        return text;
    }

    // The library and the host as every run starts, then the start state.
    void Build(Start start) {
        NdisSimReset();
        NdisSimSetLogging(0);
        ndissim::SetDevices({kDevice0, "Data modem VORTAN 7 (USB)"});
        host.SetServiceAbsent(ServiceKind::ProfileMgr, false);
        host.ClearRecords();
        listener.Expect({});
        listener.SetAfterStatus(nullptr);
        if (start == Start::Nothing) {
            return;
        }
        plugin = CreatePlugin();
        ASSERT_NE(plugin, nullptr);
        plugin->SetHost(&pausingHost);
        if (start == Start::Created) {
            return;
        }
        ASSERT_TRUE(plugin->Initialize());
        FetchFaces();
        ASSERT_TRUE(service->AddEventSink(&listener));
        if (start == Start::InUse) {
            ASSERT_TRUE(service->Connect(kProfileName));
            NdisSimClearCalls();
        }
    }

    void FetchFaces() { moduletest::FetchServiceFaces(plugin, service, notify, impl); }

    // The plug-in hosted and serving, with the listener registered once.
    void EnsureServing() {
        if (plugin == nullptr) {
            plugin = CreatePlugin();
            ASSERT_NE(plugin, nullptr);
        }
        plugin->SetHost(&pausingHost);
        IBaseInterface* face = nullptr;
        if (!plugin->GetInterface(kInterfaceNDISService, &face)) {
            ASSERT_TRUE(plugin->Initialize());
        }
        FetchFaces();
        ASSERT_TRUE(service->RemoveEventSink(&listener));
        ASSERT_TRUE(service->AddEventSink(&listener));
    }

    void OnDestroy() {
        if (auto* destroy = dynamic_cast<IDestroyEvent*>(plugin)) {
            destroy->OnDestroy();
        }
    }

    // OnDestroy and Release, as a host ends the plug-in.
    void EndRun() {
        if (plugin != nullptr) {
            EndPlugin(plugin);
        }
        plugin = nullptr;
        service = nullptr;
        notify = nullptr;
        impl = nullptr;
        NdisSimReset();
    }

    allocfail::SweepResult Sweep(const SweepRow& row, Mode mode) {
        allocfail::SweepResult result;
        const ::testing::TestResult& testResult = *::testing::UnitTest::GetInstance()->current_test_info()->result();
        for (int64_t failAt = 1; failAt <= kMaxRuns; ++failAt) {
            const int failuresBefore = testResult.total_part_count();
            RunOutcome outcome;
            outcome.failAt = failAt;
            Run(row, mode, outcome);
            if (outcome.escaped) {
                ++result.escapedRuns;
            }
            EndRun();
            EXPECT_EQ(CurrentServicePointer(), nullptr);
            if (testResult.total_part_count() != failuresBefore) {
                ADD_FAILURE() << row.name << ": sweep stopped at its first failing run, " << failAt;
                result.failurePoints = failAt;
                return result;
            }
            if (!outcome.injected) {
                result.failurePoints = failAt - 1;
                return result;
            }
        }
        ADD_FAILURE() << row.name << " still allocated after " << kMaxRuns << " failure points";
        result.failurePoints = kMaxRuns;
        return result;
    }

    void Run(const SweepRow& row, Mode mode, RunOutcome& outcome) {
        SCOPED_TRACE(std::string(row.name) +
                     (mode == Mode::FailNth ? ", failing allocation " : ", failing from allocation ") +
                     std::to_string(outcome.failAt));
        Build(row.start);
        ASSERT_FALSE(HasFatalFailure());
        if (row.prepare) {
            row.prepare();
        }
        listener.Expect(row.reports);
        answers = Answers{};
        allocfail::AllocationCounts counted;
        if (row.onWorker) {
            workerMode.store(mode);
            workerFailAt.store(outcome.failAt);
            workerReported.store(false);
            workerInjected.store(false);
            try {
                row.operation();
            } catch (...) {
                outcome.escaped = std::current_exception();
            }
            // A run without the report had a failure injected: the report is
            // dropped only when its record cannot be added or the body ends by
            // an exception.
            outcome.injected = !workerReported.load() || workerInjected.load();
        } else {
            allocfail::Arm(mode, outcome.failAt);
            try {
                row.operation();
            } catch (...) {
                outcome.escaped = std::current_exception();
            }
            outcome.injected = allocfail::Disarm();
            counted = allocfail::ArmedAllocationCounts();
        }
        outcome.balance = static_cast<int64_t>(counted.allocations) - static_cast<int64_t>(counted.deallocations);

        EXPECT_FALSE(outcome.escaped) << "an exception left the operation";
        EXPECT_TRUE(host.AllReleased()) << "a host object was kept";
        EXPECT_EQ(host.Outstanding(HostObjectKind::Stray), 0);
        EXPECT_EQ(host.MisuseCount(), 0);
        const CheckingListener::Tally tally = listener.Get();
        EXPECT_EQ(tally.problem, nullptr) << "the listener received " << tally.problem;
        if (!outcome.injected) {
            EXPECT_FALSE(outcome.escaped);
            EXPECT_TRUE(listener.Complete()) << "an untouched run sent " << tally.consumed << " of " << tally.expected
                                             << " reports, " << tally.emptyMessages << " empty";
        }
        if (row.balanced) {
            EXPECT_EQ(outcome.balance, 0) << "the module kept memory";
        }
        if (row.check) {
            row.check(outcome);
        }

        // A normal call afterwards is served as ever.
        ndissim::SetDevices({kDevice0});
        EnsureServing();
        ASSERT_FALSE(HasFatalFailure());
        listener.SetAfterStatus(nullptr);
        listener.Expect({Set(L"", 0)});
        EXPECT_TRUE(service->Disconnect(0));
        const CheckingListener::Tally after = listener.Get();
        EXPECT_TRUE(listener.Complete()) << "the service no longer reports a Disconnect: "
                                         << (after.problem != nullptr ? after.problem : "") << ", " << after.consumed
                                         << " of " << after.expected << " reports";
    }

    // Reads a record set without allocating, then releases it. Each record's
    // device name is given to `read` (empty where the name could not be
    // converted), which clears answers.recordsRight if the record reads wrong.
    template <class Records, class Read>
    void TakeRecords(Records* set, Read read) {
        answers.ran = true;
        answers.isNull = set == nullptr;
        if (set == nullptr) {
            return;
        }
        answers.recordsRight = true;
        for (bool more = set->MoveFirst(); more; more = set->MoveNext()) {
            ++answers.records;
            const wchar_t* device = set->GetDeviceName();
            if (*device == L'\0') {
                ++answers.emptyNames;
            }
            read(*set, device);
        }
        set->Release();
    }

    void TakeStatus(INetConnectStatus* set, const wchar_t* name, int32_t status) {
        TakeRecords(set, [this, name, status](INetConnectStatus& record, const wchar_t* device) {
            if (*device != L'\0' && std::wcscmp(device, kDevice0W) != 0) {
                answers.recordsRight = false;
            }
            answers.recordsRight = answers.recordsRight && std::wcscmp(record.GetConnectName(), name) == 0 &&
                                   record.GetStatus() == status && record.GetConnectType() == 2;
        });
    }

    // The records must follow `names` in order, and may leave some out.
    void TakeDevices(INetConnectDeviceList* list, const char* const* names, size_t count) {
        size_t next = 0;
        TakeRecords(list, [this, names, count, &next](INetConnectDeviceList& record, const wchar_t* device) {
            if (*device != L'\0') {
                while (next < count && !SameText(device, names[next])) {
                    ++next;
                }
                if (next == count) {
                    answers.recordsRight = false;
                }
            }
            ++next;
            answers.recordsRight = answers.recordsRight && std::wcscmp(record.GetConnectTypeName(), L"NDIS") == 0 &&
                                   record.GetStatus() == -1 && record.GetConnectType() == 2;
        });
    }

    static bool SameText(const wchar_t* wide, const char* ascii) {
        for (; *wide != L'\0' && *ascii != '\0'; ++wide, ++ascii) {
            if (static_cast<unsigned>(*wide) != static_cast<unsigned char>(*ascii)) {
                return false;
            }
        }
        return *wide == L'\0' && *ascii == '\0';
    }

    // The library's side of the detection row, on the worker thread: the
    // registration call arms the worker's countdown and tells the test; the
    // device-name read inside the report requests the stop, so that the body
    // ends after this one report whatever failed in it.
    static void ObserveLibrary(const NdisSimCall* call, void* context) {
        auto* self = static_cast<AllocSweepTest*>(context);
        if (call->function == NDISSIM_CONNECTION_NOTIFICATION) {
            allocfail::Arm(self->workerMode.load(), self->workerFailAt.load());
            {
                std::lock_guard lock(self->registeredMutex);
                self->registered = true;
            }
            self->registeredChanged.notify_all();
        } else if (call->function == NDISSIM_GET_DEVICE_NAME && allocfail::Armed()) {
            ServiceTestPeer::DetectThread(*self->impl)->StopThread();
        }
    }

    // How often the device manager holds the face of `which`.
    size_t RegistrationsOf(CNDISServiceImpl* which) const {
        const std::vector<IDeviceMgrEvent*> sinks = host.RegisteredSinks();
        return static_cast<size_t>(std::count(sinks.begin(), sinks.end(), static_cast<IDeviceMgrEvent*>(which)));
    }

    std::vector<SweepRow> Rows();

    SampleHost host;
    PausingHost pausingHost{host};
    CheckingListener listener;
    // A second listener for the rows that add and remove one; it is reached
    // through a pausing proxy, so that its own bookkeeping is not failed.
    RecordingListener extra;
    PausingListener pausingExtra{extra};
    IBasePlugin* plugin = nullptr;
    INDISService* service = nullptr;
    INotifySink* notify = nullptr;
    CNDISServiceImpl* impl = nullptr;
    Answers answers;
    size_t sinksBefore = 0;
    std::wstring announceProfile;
    std::wstring announceUnlisted;
    std::wstring announceDisabled;

    std::atomic<Mode> workerMode{Mode::FailNth};
    std::atomic<int64_t> workerFailAt{0};
    std::atomic<bool> workerReported{false};
    std::atomic<bool> workerInjected{false};
    std::mutex registeredMutex;
    std::condition_variable registeredChanged;
    bool registered = false;  // guarded by registeredMutex
};

std::vector<SweepRow> AllocSweepTest::Rows() {
    static const char* const kLongDevices[] = {kDevice0, "Data modem VORTAN 7 (USB)", "Bluetooth modem (paired)"};
    static const char* const kAnsiText = "Data modem VORTAN 7 (USB) on port COM3, firmware 2.41";
    static const wchar_t* const kWideText = L"Data modem VORTAN 7 (USB) on port COM3, firmware 2.41";
    using namespace DialbridgeText;

    const auto expectFlag = [this](const RunOutcome&) { EXPECT_TRUE(answers.flag); };
    // A text conversion: whatever failed, the text is whole or empty.
    const auto text = [this](const char* name, auto convert, auto expected) {
        return SweepRow{
            .name = name,
            .balanced = true,
            .operation =
                [this, convert, expected] {
                    const auto converted = convert();
                    answers.ran = true;
                    answers.textEmpty = converted.empty();
                    answers.textExact = converted == expected;
                },
            .check =
                [this](const RunOutcome& outcome) {
                    EXPECT_TRUE(answers.ran);
                    EXPECT_TRUE(answers.textEmpty || answers.textExact) << "a text came out half made";
                    if (!outcome.injected) {
                        EXPECT_TRUE(answers.textExact);
                    }
                },
        };
    };
    // A set read by TakeStatus or TakeDevices: null only when a failure was
    // injected; else a set with at most `count` records that read right; all
    // of them and whole when nothing failed.
    const auto expectRecords = [this](int count, const char* wrong) {
        return [this, count, wrong](const RunOutcome& outcome) {
            ASSERT_TRUE(answers.ran);
            if (answers.isNull) {
                EXPECT_TRUE(outcome.injected) << "null from an untouched run";
                return;
            }
            EXPECT_LE(answers.records, count);
            EXPECT_TRUE(answers.recordsRight) << wrong;
            if (!outcome.injected) {
                EXPECT_EQ(answers.records, count);
                EXPECT_EQ(answers.emptyNames, 0);
            }
        };
    };
    // Connect on a row of its failure table: the row's answer, or false where
    // memory ran out (a text that could not be loaded is sent empty and does
    // not stop the attempt).
    const auto connect = [this](const char* name, Start start, const wchar_t* connectName, bool accepted,
                                std::vector<Expected> reports, std::function<void()> prepare) {
        return SweepRow{
            .name = name,
            .start = start,
            // The first use keeps its first name; later ones reuse its room.
            .balanced = start == Start::InUse,
            .reports = std::move(reports),
            .prepare = std::move(prepare),
            .operation =
                [this, connectName] {
                    answers.flag = service->Connect(connectName);
                    answers.ran = true;
                },
            .check =
                [this, accepted](const RunOutcome& outcome) {
                    EXPECT_TRUE(answers.ran);
                    if (!outcome.injected || !accepted) {
                        EXPECT_EQ(answers.flag, accepted);
                    }
                },
        };
    };

    std::vector<SweepRow> rows;
    rows.push_back(SweepRow{
        .name = "CreatePlugin",
        .start = Start::Nothing,
        .operation = [this] { answers.plugin = CreatePlugin(); },
        .check =
            [this](const RunOutcome& outcome) {
                EXPECT_EQ(g_pPlugin, dynamic_cast<CDialbridgeImpl*>(answers.plugin));
                if (answers.plugin == nullptr) {
                    EXPECT_EQ(outcome.balance, 0) << "a failed CreatePlugin kept memory";
                } else {
                    plugin = answers.plugin;
                }
                if (!outcome.injected) {
                    EXPECT_NE(answers.plugin, nullptr);
                }
            },
    });
    rows.push_back(SweepRow{
        .name = "Initialize",
        .start = Start::Created,
        .prepare = [this] { sinksBefore = host.RegisteredSinks().size(); },
        .operation = [this] { answers.flag = plugin->Initialize(); },
        .check =
            [this](const RunOutcome& outcome) {
                IBaseInterface* face = nullptr;
                EXPECT_EQ(plugin->GetInterface(kInterfaceNDISService, &face), answers.flag);
                EXPECT_EQ(CurrentServicePointer() != nullptr, answers.flag);
                EXPECT_EQ(host.RegisteredSinks().size(), sinksBefore + (answers.flag ? 1u : 0u))
                    << "the device manager holds what a failed Initialize made, or misses the service";
                if (!answers.flag) {
                    EXPECT_EQ(outcome.balance, 0) << "a failed Initialize kept memory";
                }
                if (!outcome.injected) {
                    EXPECT_TRUE(answers.flag);
                }
            },
    });
    rows.push_back(SweepRow{
        .name = "GetInterface",
        .start = Start::Serving,
        .balanced = true,
        .allocates = false,
        .operation =
            [this] {
                IBaseInterface* serviceFace = nullptr;
                IBaseInterface* notifyFace = nullptr;
                answers.flag = plugin->GetInterface(kInterfaceNDISService, &serviceFace) &&
                               plugin->GetInterface(kInterfaceNotifySink, &notifyFace) &&
                               serviceFace == static_cast<IBaseInterface*>(service) &&
                               notifyFace == static_cast<IBaseInterface*>(notify);
            },
        .check = expectFlag,
    });

    const wchar_t* const announce = announceProfile.c_str();
    rows.push_back(connect("Connect.FirstUseAccepted", Start::Serving, kProfileName, true, {Msg(announce)}, nullptr));
    rows.push_back(connect("Connect.Accepted", Start::InUse, kProfileName, true, {Msg(announce)}, nullptr));
    rows.push_back(connect("Connect.NoDevice", Start::InUse, kProfileName, false, {Msg(announce), Msg(kNoDevice)},
                           [] { NdisSimSetDevices(nullptr, 0); }));
    rows.push_back(connect("Connect.NoProfileManager", Start::InUse, kProfileName, false,
                           {Msg(announce), Msg(kNoProfile)},
                           [this] { host.SetServiceAbsent(ServiceKind::ProfileMgr); }));
    rows.push_back(connect("Connect.NoProfile", Start::InUse, kUnlistedName, false,
                           {Msg(announceUnlisted.c_str()), Msg(kNoProfile)}, nullptr));
    rows.push_back(connect("Connect.InvalidProfile", Start::InUse, kDisabledName, false,
                           {Msg(announceDisabled.c_str()), Msg(kNoProfile)}, nullptr));
    rows.push_back(connect("Connect.Refused38", Start::InUse, kProfileName, false,
                           {Msg(announce), Msg(kError38), Set(kProfileName, 7)},
                           [] { NdisSimSetResult(NDISSIM_CONNECT, 38); }));
    rows.push_back(connect("Connect.Refused41", Start::InUse, kProfileName, false,
                           {Msg(announce), Msg(kOtherError), Set(kProfileName, 0)},
                           [] { NdisSimSetResult(NDISSIM_CONNECT, 41); }));

    // Called on the test thread, as the library may call it inside NdisConnect.
    rows.push_back(SweepRow{
        .name = "ProgressCallback.Connected",
        .start = Start::InUse,
        .balanced = true,
        .reports = {Set(kProfileName, 1)},
        .operation = [] { ConnectProgressCallback(0, 1, 0); },
    });
    rows.push_back(SweepRow{
        .name = "ProgressCallback.Error",
        .start = Start::InUse,
        .balanced = true,
        .reports = {Set(L"", 5), Msg(kOtherError)},
        .operation = [] { ConnectProgressCallback(0, 0, 41); },
    });

    // A registration that could not be made is answered false and leaves the
    // listener out; a removal needs no memory.
    rows.push_back(SweepRow{
        .name = "AddEventSink",
        .start = Start::Serving,
        .prepare = [this] { extra.Clear(); },
        .operation = [this] { answers.flag = service->AddEventSink(&pausingExtra); },
        .check =
            [this](const RunOutcome& outcome) {
                if (!outcome.injected) {
                    EXPECT_TRUE(answers.flag);
                }
                EXPECT_TRUE(service->Disconnect(0));
                EXPECT_EQ(extra.StatusEvents().size(), answers.flag ? 1u : 0u) << "registered as answered";
                EXPECT_TRUE(service->RemoveEventSink(&pausingExtra));
            },
    });
    rows.push_back(SweepRow{
        .name = "RemoveEventSink",
        .start = Start::Serving,
        .prepare =
            [this] {
                extra.Clear();
                ASSERT_TRUE(service->AddEventSink(&pausingExtra));
                ASSERT_TRUE(service->AddEventSink(&pausingExtra));
            },
        .operation = [this] { answers.flag = service->RemoveEventSink(&pausingExtra); },
        .check =
            [this](const RunOutcome&) {
                EXPECT_TRUE(answers.flag);
                EXPECT_TRUE(service->Disconnect(0));
                EXPECT_EQ(extra.Count(), 0u) << "a removed listener was called";
            },
    });

    rows.push_back(SweepRow{
        .name = "Disconnect",
        .start = Start::InUse,
        .balanced = true,
        .reports = {Set(L"", 0)},
        .operation = [this] { answers.flag = service->Disconnect(0); },
        .check = expectFlag,
    });
    rows.push_back(SweepRow{
        .name = "GetConnectStatus",
        .start = Start::InUse,
        .balanced = true,
        .prepare = [] { NdisSimSetConnState(1); },
        .operation = [this] { TakeStatus(service->GetConnectStatus(), kProfileName, 1); },
        // A set whose record could not be added comes out empty.
        .check = expectRecords(1, "the record reads wrong"),
    });
    rows.push_back(SweepRow{
        .name = "GetDeviceList",
        .start = Start::InUse,
        .balanced = true,
        .prepare = [] { NdisSimSetDevices(kLongDevices, 3); },
        .operation = [this] { TakeDevices(service->GetDeviceList(), kLongDevices, 3); },
        .check = expectRecords(3, "the list is not the devices in order"),
    });

    // The drop report is made on the worker thread, whose countdown is its
    // own. Calling the body on the test thread instead would miss what only
    // the real set-up gives it: the connection name kept by Connect (which
    // also starts the worker) and the worker's own start and stop. So each
    // run starts the worker with a Connect; the library's registration call,
    // on the worker, arms the worker's countdown; once Connect has returned
    // (and kept its name) the library sets the event once; the device-name
    // read inside the report requests the stop, so the body ends after that
    // one report whatever failed in it; the listener disarms the countdown
    // and learns whether a failure was injected.
    rows.push_back(SweepRow{
        .name = "DetectionReport",
        .start = Start::Serving,
        .reports = {Msg(announce), Set(kProfileName, 0)},
        .prepare =
            [this] {
                registered = false;
                NdisSimSetObserver(&AllocSweepTest::ObserveLibrary, this);
                listener.SetAfterStatus([this] {
                    if (allocfail::Armed()) {
                        workerInjected.store(allocfail::Disarm());
                        workerReported.store(true);
                    }
                });
            },
        .operation =
            [this] {
                answers.ran = service->Connect(kProfileName);
                std::unique_lock lock(registeredMutex);
                answers.registered =
                    registeredChanged.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return registered; });
                lock.unlock();
                answers.code = NdisSimSignalDrop();
                answers.flag = ServiceTestPeer::DetectThread(*impl)->WaitForEnd(kWaitMs);
            },
        .onWorker = true,
        .check =
            [this](const RunOutcome& outcome) {
                EXPECT_TRUE(answers.ran);
                EXPECT_TRUE(answers.registered) << "the worker did not register its event";
                EXPECT_EQ(answers.code, 0) << "the library could not set the event";
                EXPECT_TRUE(answers.flag) << "the worker did not end after its one report";
                NdisSimSetObserver(nullptr, nullptr);
                if (!outcome.injected) {
                    EXPECT_EQ(ServiceTestPeer::ConnectEvent(*impl), nullptr) << "the stopped body left its event open";
                }
            },
    });

    rows.push_back(SweepRow{
        .name = "Notify68",
        .start = Start::InUse,
        .balanced = true,
        .operation = [this] { answers.code = notify->Notify(NTF_SYS_HIBERNATEMSG, 4, 7); },
        .check =
            [this](const RunOutcome& outcome) {
                EXPECT_EQ(answers.code, 0);
                EXPECT_EQ(NdisSimCountCalls(NDISSIM_ON_POWERBROADCAST), 1);
                const std::vector<TraceLine> lines = host.TraceLines();
                ASSERT_LE(lines.size(), 1u);
                if (!lines.empty()) {
                    EXPECT_EQ(lines[0].text, "CNDISServiceImpl::Notify NDIS GetNotify(NTF_SYS_HIBERNATEMSG)");
                }
                if (!outcome.injected) {
                    EXPECT_EQ(lines.size(), 1u);
                }
            },
    });
    rows.push_back(SweepRow{
        .name = "OnDestroy",
        .start = Start::InUse,
        .balanced = true,
        .allocates = false,
        .operation = [this] { OnDestroy(); },
        .check =
            [this](const RunOutcome&) {
                EXPECT_EQ(RegistrationsOf(impl), 0u) << "still registered with the device manager";
                EXPECT_FALSE(ServiceTestPeer::DetectThread(*impl)->IsRunning());
            },
    });
    // After OnDestroy, as a host ends the plug-in.
    rows.push_back(SweepRow{
        .name = "Release",
        .start = Start::InUse,
        .allocates = false,
        .prepare = [this] { OnDestroy(); },
        .operation =
            [this] {
                IBasePlugin* gone = plugin;
                plugin = nullptr;
                service = nullptr;
                notify = nullptr;
                impl = nullptr;
                gone->Release();
            },
        .check =
            [](const RunOutcome&) {
                EXPECT_EQ(g_pPlugin, nullptr);
                EXPECT_EQ(CurrentServicePointer(), nullptr);
                EXPECT_EQ(NdisSimCountCalls(NDISSIM_DESTROY_INSTANCE), 1);
            },
    });

    rows.push_back(text(
        "AnsiToWide", [] { return AnsiToWide(kAnsiText, CP_ACP); }, kWideText));
    rows.push_back(text(
        "WideToAnsi", [] { return WideToAnsi(kWideText, CP_ACP); }, kAnsiText));
    rows.push_back(text(
        "LoadLocaleText", [this] { return LoadLocaleText(kOtherErrorId, kModule, &pausingHost, 0); }, kOtherError));
    return rows;
}

// The rows, by name: each is a test case in both modes.
const char* const kRowNames[] = {
    "CreatePlugin",
    "Initialize",
    "GetInterface",
    "Connect.FirstUseAccepted",
    "Connect.Accepted",
    "Connect.NoDevice",
    "Connect.NoProfileManager",
    "Connect.NoProfile",
    "Connect.InvalidProfile",
    "Connect.Refused38",
    "Connect.Refused41",
    "ProgressCallback.Connected",
    "ProgressCallback.Error",
    "AddEventSink",
    "RemoveEventSink",
    "Disconnect",
    "GetConnectStatus",
    "GetDeviceList",
    "DetectionReport",
    "Notify68",
    "OnDestroy",
    "Release",
    "AnsiToWide",
    "WideToAnsi",
    "LoadLocaleText",
};

struct SweepCase {
    const char* row;
    Mode mode;
};

// Names the case in failure messages (instead of its bytes, padding included).
void PrintTo(const SweepCase& sweepCase, std::ostream* out) {
    *out << sweepCase.row << (sweepCase.mode == Mode::FailNth ? " FailNth" : " FailFromNth");
}

std::vector<SweepCase> SweepCases() {
    std::vector<SweepCase> cases;
    for (const Mode mode : {Mode::FailNth, Mode::FailFromNth}) {
        for (const char* row : kRowNames) {
            cases.push_back(SweepCase{row, mode});
        }
    }
    return cases;
}

std::string SweepCaseName(const ::testing::TestParamInfo<SweepCase>& info) {
    std::string name = info.param.row;
    std::replace(name.begin(), name.end(), '.', '_');
    return name + (info.param.mode == Mode::FailNth ? "_FailNth" : "_FailFromNth");
}

class AllocSweepCase : public AllocSweepTest, public ::testing::WithParamInterface<SweepCase> {};

// Each row must have been swept, unless it only hands out or takes down what
// exists.
TEST_P(AllocSweepCase, SurvivesEachFailedAllocation) {
    ALLOC_FAILURE_SKIP_UNDER_TSAN();
    const std::vector<SweepRow> rows = Rows();
    const auto row = std::find_if(rows.begin(), rows.end(), [](const SweepRow& candidate) {
        return std::string(candidate.name) == GetParam().row;
    });
    ASSERT_NE(row, rows.end()) << "no row " << GetParam().row;
    const allocfail::SweepResult result = Sweep(*row, GetParam().mode);
    allocfail::RecordSweep(std::string(row->name) + (GetParam().mode == Mode::FailNth ? ".FailNth" : ".FailFromNth"),
                           result);
    EXPECT_EQ(result.escapedRuns, 0);
    if (row->allocates) {
        EXPECT_GT(result.failurePoints, 0) << row->name << " was not swept";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, AllocSweepCase, ::testing::ValuesIn(SweepCases()), SweepCaseName);

// Every row of the table is one of the cases above.
TEST_F(AllocSweepTest, EveryRowIsACase) {
    std::vector<std::string> named(std::begin(kRowNames), std::end(kRowNames));
    std::vector<std::string> tabled;
    for (const SweepRow& row : Rows()) {
        tabled.emplace_back(row.name);
    }
    std::sort(named.begin(), named.end());
    std::sort(tabled.begin(), tabled.end());
    EXPECT_EQ(named, tabled);
}

}  // namespace
}  // namespace moduletest
