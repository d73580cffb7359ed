// A storm of host calls and library reports, with the plug-in shut down in
// the middle of it.
//
// Each case gives the host threads at most kHostBudget (2 s); slow platforms
// (the sanitizers, Wine) get through fewer operations in that time. Threads:
// - 4 host threads, each up to 20000 operations, a seeded random mix of
//   Connect (10 %), Disconnect (20 %), GetConnectStatus (20 %),
//   GetDeviceList (15 %), AddEventSink (18 %) and RemoveEventSink (17 %), the
//   last two on the churn listeners;
// - the library's own threads: one per accepted Connect, delivering its
//   connected report; a feeder firing up to 4000 more reports (connected, and
//   set-up failed) on new library threads; a feeder setting the connection
//   event up to 1000 times; and, from before Release until 40 have been
//   fired after it, a feeder of late set-up-failed reports;
// - the worker thread, which reports the drops;
// - a watchdog, which aborts the program if a case hangs.
// Listeners: 3 permanent ones, registered for the whole run (one of them
// twice), which count what they receive, and 4 churn listeners that add and
// remove themselves and one another from within their calls. Case
// OnDestroyMidStorm calls OnDestroy while the host threads still call; both
// cases call Release while library threads still deliver reports, one of
// them held inside its broadcast until Release has begun.
#include <BasePlugin.h>
#include <NetConnect.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CoreService.h"
#include "DialbridgeImpl.h"
#include "ModuleGlobals.h"
#include "NDISServiceImpl.h"
#include "NdisSim.hpp"
#include "SampleHost.h"
#include "ServiceTestPeer.h"

// The module's export, linked in-process.
extern "C" IBasePlugin* CreatePlugin();

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kHostThreads = 4;
constexpr int kOpsPerHostThread = 20000;
constexpr Clock::duration kHostBudget = std::chrono::milliseconds(2000);
constexpr int kMaxProgressFires = 4000;
constexpr int kMaxDropSignals = 1000;
constexpr int kMaxLateFiresBeforeRelease = 1000;
constexpr int kLateFiresAfterRelease = 40;
constexpr size_t kChurnListeners = 4;
// One awaited event, and a whole case: generous, for shared machines, Wine
// and the sanitizers.
constexpr std::chrono::seconds kWait{30};
constexpr std::chrono::seconds kWatchdogBound{120};

const wchar_t* const kNames[] = {L"Internet connection profile", L"Office connection profile",
                                 L"Backup dial-up profile"};
constexpr size_t kNameCount = 3;
const char* const kDevice0 = "Ethernet adapter (built in)";
const char* const kDevice1 = "Data modem VORTAN 7 (USB)";
const wchar_t* const kDevice0W = L"Ethernet adapter (built in)";
const wchar_t* const kDevice1W = L"Data modem VORTAN 7 (USB)";

bool IsKnownName(const wchar_t* name) {
    for (const wchar_t* known : kNames) {
        if (std::wcscmp(name, known) == 0) {
            return true;
        }
    }
    return false;
}

// The reports a listener tells apart. Every one is attributable: a status 0
// report with an empty name comes only from Disconnect (no Connect here is
// refused or made without a name), one with a name only from the worker.
enum Report : size_t {
    kDisconnect,     // status 0, empty name
    kDrop,           // status 0, a kept name
    kConnected,      // status 1, a kept name
    kFailed,         // status 5, empty name
    kAnnouncement,   // Connect's announcement of a known name
    kErrorText,      // the text of library error 41 (the storm's failures)
    kLateErrorText,  // the text of library error 39 (the late reports)
    kReportKinds
};

// What the listeners and threads of one case share.
struct Storm {
    std::atomic<bool> released{false};
    std::atomic<int64_t> callsAfterRelease{0};
    std::atomic<int64_t> libraryCallsAfterRelease{0};
    std::atomic<int64_t> registrations{0};  // NdisConnectionNotification calls
    std::atomic<int64_t> invalid{0};
    std::atomic<const char*> firstInvalid{nullptr};
    // Holds one late report inside its broadcast until Release has begun:
    // armed by the test, holding in a listener, then done.
    enum Hold : int { kHoldOff, kHoldArmed, kHolding, kHoldDone };
    std::atomic<int> hold{kHoldOff};
    std::wstring announcements[kNameCount];

    // Notified on drop and late reports, registrations and feeder milestones.
    std::mutex mutex;
    std::condition_variable changed;

    void Invalid(const char* what) {
        ++invalid;
        const char* none = nullptr;
        firstInvalid.compare_exchange_strong(none, what);
    }

    void Notify() {
        { std::lock_guard lock(mutex); }
        changed.notify_all();
    }

    template <class Predicate>
    bool WaitFor(Predicate predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kWait, predicate);
    }
};

// Checks and counts every report. A churn listener also adds or removes
// itself or another churn listener in each call.
class StormListener final : public INetConnectEvent {
public:
    explicit StormListener(Storm& storm) : storm_(storm) {}

    void JoinChurn(INDISService* service, const std::vector<StormListener*>* pool, size_t index) {
        service_ = service;
        pool_ = pool;
        index_ = index;
    }

    void OnConnectStatus(INetConnectStatus* set) override {
        if (storm_.released.load()) {
            ++storm_.callsAfterRelease;
            return;
        }
        Tally(Classify(set));
        Churn();
    }

    void OnMessage(const wchar_t* text) override {
        if (storm_.released.load()) {
            ++storm_.callsAfterRelease;
            return;
        }
        Tally(Classify(text));
        Churn();
    }

    int64_t Count(Report report) const { return counts_[report].load(); }
    int64_t Changes() const { return changes_.load(); }

private:
    Report Classify(INetConnectStatus* set) {
        if (set == nullptr || !set->MoveFirst()) {
            storm_.Invalid("a null or empty record set");
            return kReportKinds;
        }
        const wchar_t* name = set->GetConnectName();
        const int32_t status = set->GetStatus();
        const bool rightDevice = std::wcscmp(set->GetDeviceName(), kDevice0W) == 0;
        const bool rightType = set->GetConnectType() == 2 && set->GetReserved() == 0;
        if (set->MoveNext()) {
            storm_.Invalid("a record set with more than one record");
            return kReportKinds;
        }
        if (!rightDevice || !rightType) {
            storm_.Invalid("a record with a wrong device name, type or reserved value");
            return kReportKinds;
        }
        const bool noName = *name == L'\0';
        if (status == 0 && noName) {
            return kDisconnect;
        }
        if (status == 0 && IsKnownName(name)) {
            return kDrop;
        }
        if (status == 1 && IsKnownName(name)) {
            return kConnected;
        }
        if (status == 5 && noName) {
            return kFailed;
        }
        storm_.Invalid("a record with a status and name no report gives");
        return kReportKinds;
    }

    Report Classify(const wchar_t* text) {
        if (text == nullptr) {
            storm_.Invalid("a null text");
            return kReportKinds;
        }
        for (const std::wstring& announcement : storm_.announcements) {
            if (announcement == text) {
                return kAnnouncement;
            }
        }
        if (std::wcscmp(text, DialbridgeText::kOtherError) == 0) {
            return kErrorText;
        }
        if (std::wcscmp(text, DialbridgeText::kNoDevice) == 0) {
            return kLateErrorText;
        }
        storm_.Invalid("a message no report gives");
        return kReportKinds;
    }

    void Tally(Report report) {
        if (report == kReportKinds) {
            return;
        }
        ++counts_[report];
        if (report == kDrop || report == kLateErrorText) {
            storm_.Notify();
        }
        int armed = Storm::kHoldArmed;
        if (report == kFailed && storm_.hold.compare_exchange_strong(armed, Storm::kHolding)) {
            HoldUntilReleaseBegins();
        }
    }

    // Keeps the report in progress until Release has cleared the service
    // pointer, so that the destructor meets a callback in the middle of its
    // broadcast. Nothing signals that moment, so the pointer is polled, with
    // a generous bound.
    void HoldUntilReleaseBegins() {
        storm_.Notify();
        const Clock::time_point deadline = Clock::now() + kWait;
        while (CurrentServicePointer() != nullptr) {
            if (Clock::now() > deadline) {
                storm_.Invalid("Release did not begin while a report was held");
                break;
            }
            std::this_thread::yield();
        }
        storm_.hold = Storm::kHoldDone;
    }

    void Churn() {
        if (service_ == nullptr) {
            return;
        }
        const size_t step = steps_.fetch_add(1);
        StormListener* other = (*pool_)[(index_ + 1 + step) % pool_->size()];
        switch (step % 4) {
            case 0:
                service_->RemoveEventSink(this);
                break;
            case 1:
                service_->AddEventSink(this);
                break;
            case 2:
                service_->AddEventSink(other);
                break;
            default:
                service_->RemoveEventSink(other);
                break;
        }
        ++changes_;
    }

    Storm& storm_;
    std::atomic<int64_t> counts_[kReportKinds] = {};
    INDISService* service_ = nullptr;
    const std::vector<StormListener*>* pool_ = nullptr;
    size_t index_ = 0;
    std::atomic<size_t> steps_{0};
    std::atomic<int64_t> changes_{0};
};

// Aborts the program when a case has not finished within the bound, naming
// the phase it hangs in, rather than letting CI hang.
class Watchdog {
public:
    explicit Watchdog(const std::atomic<const char*>& phase)
        : thread_([this, &phase] {
              std::unique_lock lock(mutex_);
              if (!changed_.wait_for(lock, kWatchdogBound, [this] { return done_; })) {
                  std::fprintf(stderr, "stress watchdog: the storm did not finish within %lld s; it hangs in: %s\n",
                               static_cast<long long>(kWatchdogBound.count()), phase.load());
                  std::fflush(stderr);
                  std::abort();
              }
          }) {}

    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;  // guarded by mutex_
    std::thread thread_;
};

// What the host threads did.
struct HostStats {
    std::atomic<int64_t> operations{0};
    std::atomic<int64_t> connects{0};
    std::atomic<int64_t> disconnects{0};
    std::atomic<int64_t> statusQueries{0};
    std::atomic<int64_t> deviceLists{0};
    std::atomic<int64_t> sinkCalls{0};
};

void Observe(const NdisSimCall* call, void* context) {
    auto* storm = static_cast<Storm*>(context);
    if (storm->released.load()) {
        ++storm->libraryCallsAfterRelease;
    }
    if (call->function == NDISSIM_CONNECTION_NOTIFICATION) {
        ++storm->registrations;
        storm->Notify();
    }
}

ProfileData Profile() {
    ProfileData profile;
    profile.texts[0] = L"user.name@example.net";
    profile.texts[1] = L"a secret of some length";
    profile.texts[2] = L"*99***1#";
    profile.option1 = L"true";
    return profile;
}

std::wstring Announcement(const wchar_t* name) {
    std::wstring text = DialbridgeText::kConnect;
    text.replace(text.find(L'%'), 1, name);
    return text;
}

// One host thread's operations on the service.
void HostCalls(INDISService* service, const std::vector<StormListener*>& churn, int index, Clock::time_point deadline,
               HostStats& stats, Storm& storm) {
    std::minstd_rand random(static_cast<uint32_t>(1000 + index));
    const int64_t halfway = int64_t{kHostThreads} * kOpsPerHostThread / 2;
    for (int op = 0; op < kOpsPerHostThread && Clock::now() < deadline; ++op) {
        const uint32_t pick = static_cast<uint32_t>(random() % 100);
        if (pick < 10) {
            if (service->Connect(kNames[random() % kNameCount])) {
                ++stats.connects;
            } else {
                storm.Invalid("a Connect was refused");
            }
        } else if (pick < 30) {
            if (!service->Disconnect(0)) {
                storm.Invalid("a Disconnect answered false");
            }
            ++stats.disconnects;
        } else if (pick < 50) {
            INetConnectStatus* set = service->GetConnectStatus();
            if (set == nullptr || !set->MoveFirst() || set->GetStatus() != 1 || !IsKnownName(set->GetConnectName()) ||
                std::wcscmp(set->GetDeviceName(), kDevice0W) != 0 || set->MoveNext()) {
                storm.Invalid("a status query answered wrong");
            }
            if (set != nullptr) {
                set->Release();
            }
            ++stats.statusQueries;
        } else if (pick < 65) {
            INetConnectDeviceList* list = service->GetDeviceList();
            if (list == nullptr || !list->MoveFirst() || std::wcscmp(list->GetDeviceName(), kDevice0W) != 0 ||
                !list->MoveNext() || std::wcscmp(list->GetDeviceName(), kDevice1W) != 0 || list->MoveNext()) {
                storm.Invalid("a device list answered wrong");
            }
            if (list != nullptr) {
                list->Release();
            }
            ++stats.deviceLists;
        } else {
            StormListener* sink = churn[random() % churn.size()];
            const bool done = pick < 83 ? service->AddEventSink(sink) : service->RemoveEventSink(sink);
            if (!done) {
                storm.Invalid("a listener change answered false");
            }
            ++stats.sinkCalls;
        }
        if (++stats.operations == halfway) {
            storm.Notify();
        }
    }
}

struct StormCase {
    const char* name;
    bool onDestroyMidStorm;
};

void PrintTo(const StormCase& stormCase, std::ostream* out) {
    *out << stormCase.name;
}

class StormTest : public ::testing::TestWithParam<StormCase> {};

TEST_P(StormTest, EveryListenerGetsEachReportOncePerRegistrationAndNothingAfterRelease) {
    const StormCase thisCase = GetParam();
    std::atomic<const char*> phase{"set-up"};
    Watchdog watchdog(phase);
    const Clock::time_point began = Clock::now();

    Storm storm;
    for (size_t i = 0; i < kNameCount; ++i) {
        storm.announcements[i] = Announcement(kNames[i]);
    }
    SampleHost host;
    host.SetDialbridgeMessages();
    host.SetRecording(false);
    for (const wchar_t* name : kNames) {
        host.SetProfile(name, Profile());
    }
    // Reset now and again at the end, before `storm` (the observer's
    // context) goes, joining every library thread.
    ndissim::ScopedReset libraryReset;
    NdisSimSetLogging(0);
    ndissim::SetDevices({kDevice0, kDevice1});
    NdisSimSetConnState(1);
    NdisSimSetConnectProgress(NDISSIM_PROGRESS_THREAD, 1, 0);
    NdisSimSetObserver(&Observe, &storm);

    // Declared before the plug-in: they must outlive its Release.
    StormListener once(storm);
    StormListener twice(storm);
    StormListener onceMore(storm);
    const struct {
        StormListener* listener;
        int64_t registrations;
    } permanent[] = {{&once, 1}, {&twice, 2}, {&onceMore, 1}};
    std::vector<std::unique_ptr<StormListener>> churnOwned;
    std::vector<StormListener*> churn;
    for (size_t i = 0; i < kChurnListeners; ++i) {
        churnOwned.push_back(std::make_unique<StormListener>(storm));
        churn.push_back(churnOwned.back().get());
    }

    IBasePlugin* plugin = CreatePlugin();
    ASSERT_NE(plugin, nullptr);
    struct ReleaseOnFailure {
        IBasePlugin*& plugin;
        ~ReleaseOnFailure() {
            if (plugin != nullptr) {
                plugin->Release();
            }
            g_hostLink.SetHost(nullptr);
        }
    } releaseOnFailure{plugin};
    plugin->SetHost(host.Host());
    ASSERT_TRUE(plugin->Initialize());
    IBaseInterface* face = nullptr;
    ASSERT_TRUE(plugin->GetInterface(kInterfaceNDISService, &face));
    auto* service = dynamic_cast<INDISService*>(face);
    ASSERT_NE(service, nullptr);
    auto* impl = dynamic_cast<CNDISServiceImpl*>(service);
    ASSERT_NE(impl, nullptr);

    // The library in use and the worker watching before the storm, so that
    // every drop report carries a kept name; the first Connect's own report
    // is delivered before any listener is registered.
    ASSERT_TRUE(service->Connect(kNames[0]));
    ASSERT_TRUE(storm.WaitFor([&] { return storm.registrations.load() > 0; })) << "the worker registered no event";
    NdisSimWaitIdle();
    for (const auto& entry : permanent) {
        for (int64_t i = 0; i < entry.registrations; ++i) {
            ASSERT_TRUE(service->AddEventSink(entry.listener));
        }
    }
    for (size_t i = 0; i < churn.size(); ++i) {
        churn[i]->JoinChurn(service, &churn, i);
        ASSERT_TRUE(service->AddEventSink(churn[i]));
    }

    // --- The storm ---
    phase = "storm";
    HostStats stats;
    std::atomic<bool> stopDrops{false};
    std::atomic<bool> stopProgress{false};
    std::atomic<bool> firstDropReported{false};
    std::atomic<int64_t> dropsSet{0};
    std::atomic<int64_t> firedConnected{0};
    std::atomic<int64_t> firedFailed{0};
    const Clock::time_point stormStart = Clock::now();
    const Clock::time_point hostDeadline = stormStart + kHostBudget;

    std::vector<std::thread> hosts;
    for (int i = 0; i < kHostThreads; ++i) {
        hosts.emplace_back(HostCalls, service, std::cref(churn), i, hostDeadline, std::ref(stats), std::ref(storm));
    }
    std::thread progressFeeder([&] {
        for (int fire = 0; fire < kMaxProgressFires && !stopProgress.load(); ++fire) {
            const bool connected = fire % 2 == 0;
            if (NdisSimFireProgressAsync(connected ? 1 : 0, connected ? 0 : 41) == 0) {
                ++(connected ? firedConnected : firedFailed);
            }
        }
    });
    // The first drop is awaited, so that the storm holds at least one report
    // of it; the rest are set as fast as the library can.
    std::thread dropFeeder([&] {
        if (NdisSimSignalDrop() == 0) {
            ++dropsSet;
            firstDropReported = storm.WaitFor([&] { return once.Count(kDrop) > 0; });
        }
        while (dropsSet.load() < kMaxDropSignals && !stopDrops.load()) {
            if (NdisSimSignalDrop() == 0) {
                ++dropsSet;
            }
        }
    });

    {
        std::unique_lock lock(storm.mutex);
        storm.changed.wait_until(lock, stormStart + kHostBudget / 2, [&] {
            return stats.operations.load() >= int64_t{kHostThreads} * kOpsPerHostThread / 2;
        });
    }
    int64_t dropsAtOnDestroy = -1;
    if (thisCase.onDestroyMidStorm) {
        // The event is no longer set once the worker may have closed it: a
        // closed handle's value can come back for another object on Windows.
        stopDrops = true;
        dropFeeder.join();
        phase = "OnDestroy in the storm";
        if (auto* destroy = dynamic_cast<IDestroyEvent*>(plugin)) {
            destroy->OnDestroy();
        } else {
            ADD_FAILURE() << "the plug-in has no IDestroyEvent face";
        }
        dropsAtOnDestroy = once.Count(kDrop);
        EXPECT_FALSE(ServiceTestPeer::DetectThread(*impl)->IsRunning());
        EXPECT_EQ(ServiceTestPeer::ConnectEvent(*impl), nullptr);
        EXPECT_TRUE(host.RegisteredSinks().empty());
        phase = "storm after OnDestroy";
    }
    for (std::thread& thread : hosts) {
        thread.join();
    }
    if (!thisCase.onDestroyMidStorm) {
        stopDrops = true;
        dropFeeder.join();
    }
    stopProgress = true;
    progressFeeder.join();
    phase = "library threads ending";
    NdisSimWaitIdle();
    const double stormSeconds = std::chrono::duration<double>(Clock::now() - stormStart).count();

    // Every report so far has been delivered: each permanent listener has
    // had each one once per registration.
    for (const auto& entry : permanent) {
        const StormListener& l = *entry.listener;
        const int64_t r = entry.registrations;
        EXPECT_EQ(l.Count(kDisconnect), r * stats.disconnects.load()) << r << " registration(s)";
        EXPECT_EQ(l.Count(kAnnouncement), r * stats.connects.load()) << r << " registration(s)";
        EXPECT_EQ(l.Count(kConnected), r * (stats.connects.load() + firedConnected.load())) << r << " registration(s)";
        EXPECT_EQ(l.Count(kFailed), r * firedFailed.load()) << r << " registration(s)";
        EXPECT_EQ(l.Count(kErrorText), r * firedFailed.load()) << r << " registration(s)";
        EXPECT_EQ(l.Count(kLateErrorText), 0);
    }
    EXPECT_TRUE(firstDropReported.load()) << "a drop was set and not reported";
    const int64_t failedBeforeLate = once.Count(kFailed);

    // --- Release while the library still reports, and after it ---
    phase = "late reports before Release";
    std::atomic<bool> stopLate{false};
    std::atomic<int64_t> lateFires{0};
    std::atomic<int64_t> lateFiresAfterRelease{0};
    std::thread lateFeeder([&] {
        while (!stopLate.load() && lateFiresAfterRelease.load() < kLateFiresAfterRelease) {
            if (!storm.released.load() && lateFires.load() >= kMaxLateFiresBeforeRelease) {
                storm.WaitFor([&] { return storm.released.load() || stopLate.load(); });
                continue;
            }
            const bool afterRelease = storm.released.load();
            if (NdisSimFireProgressAsync(0, 39) == 0) {
                ++lateFires;
                if (afterRelease && ++lateFiresAfterRelease == kLateFiresAfterRelease) {
                    storm.Notify();
                }
            }
        }
    });
    storm.hold = Storm::kHoldArmed;
    EXPECT_TRUE(storm.WaitFor([&] { return storm.hold.load() == Storm::kHolding; })) << "no late report arrived";
    phase = "Release among late reports";
    IBasePlugin* gone = plugin;
    plugin = nullptr;
    gone->Release();
    storm.released = true;
    storm.Notify();
    // Release waited for every report in progress, the held one included:
    // each late report that reached the service has been delivered whole, its
    // record set and then its text.
    const int64_t lateSetsAtRelease = once.Count(kFailed) - failedBeforeLate;
    const int64_t lateTextsAtRelease = once.Count(kLateErrorText);
    EXPECT_EQ(storm.hold.load(), Storm::kHoldDone);
    EXPECT_EQ(lateSetsAtRelease, lateTextsAtRelease) << "Release returned while a report was in progress";
    int queriesAtRelease[kServiceKindCount];
    for (size_t kind = 0; kind < kServiceKindCount; ++kind) {
        queriesAtRelease[kind] = host.QueryCount(static_cast<ServiceKind>(kind));
    }
    phase = "late reports after Release";
    EXPECT_TRUE(storm.WaitFor([&] { return lateFiresAfterRelease.load() >= kLateFiresAfterRelease; }))
        << "the library could not fire its late reports";
    stopLate = true;
    storm.Notify();
    lateFeeder.join();
    NdisSimWaitIdle();
    phase = "checks";

    EXPECT_EQ(storm.callsAfterRelease.load(), 0) << "a listener was called after Release returned";
    EXPECT_EQ(storm.libraryCallsAfterRelease.load(), 0) << "the library was called after Release returned";
    for (size_t kind = 0; kind < kServiceKindCount; ++kind) {
        EXPECT_EQ(host.QueryCount(static_cast<ServiceKind>(kind)), queriesAtRelease[kind])
            << "a host service was looked up after Release returned";
    }
    EXPECT_EQ(storm.invalid.load(), 0) << "first: " << (storm.firstInvalid.load() ? storm.firstInvalid.load() : "");
    for (const auto& entry : permanent) {
        for (size_t report = 0; report < kReportKinds; ++report) {
            EXPECT_EQ(entry.listener->Count(static_cast<Report>(report)),
                      entry.registrations * once.Count(static_cast<Report>(report)))
                << "report kind " << report << ", " << entry.registrations << " registration(s)";
        }
    }
    EXPECT_GE(once.Count(kDrop), 1);
    EXPECT_LE(once.Count(kDrop), dropsSet.load()) << "more drop reports than drops";
    if (thisCase.onDestroyMidStorm) {
        EXPECT_EQ(once.Count(kDrop), dropsAtOnDestroy) << "a drop was reported after OnDestroy";
    }
    EXPECT_EQ(once.Count(kFailed) - failedBeforeLate, lateSetsAtRelease) << "a late report after Release";
    EXPECT_EQ(once.Count(kLateErrorText), lateTextsAtRelease) << "a late report after Release";
    EXPECT_LE(once.Count(kLateErrorText), lateFires.load());
    EXPECT_EQ(NdisSimCountCalls(NDISSIM_DESTROY_INSTANCE), 1);
    EXPECT_EQ(CurrentServicePointer(), nullptr);
    EXPECT_TRUE(host.AllReleased());
    EXPECT_EQ(host.MisuseCount(), 0);

    int64_t churnChanges = 0;
    for (const StormListener* listener : churn) {
        churnChanges += listener->Changes();
    }
    std::printf(
        "[ stress   ] %s: %d host threads, %lld operations in %.2f s (%lld Connect, %lld Disconnect, "
        "%lld status, %lld device lists, %lld listener changes; %lld more from within listeners); %lld "
        "progress reports fired; %lld drops set, %lld reported; %lld late reports, %lld after Release; "
        "%.2f s in all\n",
        thisCase.name, kHostThreads, static_cast<long long>(stats.operations.load()), stormSeconds,
        static_cast<long long>(stats.connects.load()), static_cast<long long>(stats.disconnects.load()),
        static_cast<long long>(stats.statusQueries.load()), static_cast<long long>(stats.deviceLists.load()),
        static_cast<long long>(stats.sinkCalls.load()), static_cast<long long>(churnChanges),
        static_cast<long long>(firedConnected.load() + firedFailed.load()), static_cast<long long>(dropsSet.load()),
        static_cast<long long>(once.Count(kDrop)), static_cast<long long>(lateFires.load()),
        static_cast<long long>(lateFiresAfterRelease.load()),
        std::chrono::duration<double>(Clock::now() - began).count());
    std::fflush(stdout);
}

INSTANTIATE_TEST_SUITE_P(Shutdown, StormTest,
                         ::testing::Values(StormCase{"OnDestroyMidStorm", true},
                                           StormCase{"ReleaseWithoutOnDestroy", false}),
                         [](const ::testing::TestParamInfo<StormCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
