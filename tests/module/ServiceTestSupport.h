// What the service tests share: the module fixture with a recording listener
// registered, a watch on the calls the simulated library receives, and
// readers that turn reports and record sets into comparable values.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ModuleFixture.h"
#include "RecordingListener.h"

namespace moduletest {

// Generous: a shared machine, Wine and the sanitizers are slow.
inline constexpr std::chrono::milliseconds kWait{30000};
inline constexpr uint32_t kWaitMs = 30000;

// Names a parameterised test after its row's label.
struct LabelName {
    template <class TestInfo>
    std::string operator()(const TestInfo& test) const {
        return test.param.label;
    }
};

// Prints a table row by its label in test failure messages. In the unnamed
// namespace, which the test files share with the header, so that argument
// lookup finds it for the rows they declare there.
namespace {
template <class Row>
auto operator<<(std::ostream& out, const Row& row) -> decltype(row.label, out) {
    return out << row.label;
}
}  // namespace

// The name the fixture's device list gives for index 0: every status record
// carries it.
inline constexpr const wchar_t* kDevice0 = L"Ethernet adapter";

inline StatusRecord Status(const std::wstring& name, const std::wstring& device, int32_t status) {
    return StatusRecord{name, device, status, 2, 0};
}

// One listener event as a short text, so that whole sequences compare (and
// print) at once: "msg:<text>" or "status:<name>|<device>|<status>|<type>|<reserved>"
// per record.
inline std::wstring Describe(const StatusRecord& record) {
    return L"status:" + record.connectName + L"|" + record.deviceName + L"|" + std::to_wstring(record.status) + L"|" +
           std::to_wstring(record.connectType) + L"|" + std::to_wstring(record.reserved);
}

inline std::wstring Message(const std::wstring& text) {
    return L"msg:" + text;
}

inline std::vector<std::wstring> Describe(const std::vector<ListenerEvent>& events) {
    std::vector<std::wstring> out;
    for (const ListenerEvent& event : events) {
        if (event.kind == ListenerEvent::Kind::Message) {
            out.push_back(event.nullArgument ? std::wstring(L"msg:(null)") : Message(event.text));
        } else if (event.nullArgument) {
            out.push_back(L"status:(null)");
        } else {
            std::wstring set = L"set[";
            for (const StatusRecord& record : event.records) {
                set += L" " + Describe(record);
            }
            out.push_back(set + L" ]");
        }
    }
    return out;
}

// A status set of one record, as Describe shows it.
inline std::wstring StatusSet(const std::wstring& name, const std::wstring& device, int32_t status) {
    return L"set[ " + Describe(Status(name, device, status)) + L" ]";
}

// Reads every record of a returned status set, then releases it.
inline std::vector<StatusRecord> TakeRecords(INetConnectStatus* set) {
    std::vector<StatusRecord> records;
    if (set->MoveFirst()) {
        do {
            records.push_back(StatusRecord{set->GetConnectName(), set->GetDeviceName(), set->GetStatus(),
                                           set->GetConnectType(), set->GetReserved()});
        } while (set->MoveNext());
    }
    set->Release();
    return records;
}

struct DeviceEntry {
    std::wstring deviceName;
    std::wstring connectTypeName;
    int32_t status = 0;
    int32_t connectType = 0;

    bool operator==(const DeviceEntry&) const = default;
};

// Reads every record of a device list without releasing it.
inline std::vector<DeviceEntry> ReadDevices(INetConnectDeviceList* list) {
    std::vector<DeviceEntry> records;
    if (list->MoveFirst()) {
        do {
            records.push_back(DeviceEntry{list->GetDeviceName(), list->GetConnectTypeName(), list->GetStatus(),
                                          list->GetConnectType()});
        } while (list->MoveNext());
    }
    return records;
}

// The indices of the NdisGetDeviceName calls in the call log, in order.
inline std::vector<int32_t> DeviceNameIndices() {
    std::vector<int32_t> indices;
    NdisSimCall call{};
    for (int32_t i = 0; NdisSimGetCall(i, &call) == 0; ++i) {
        if (call.function == NDISSIM_GET_DEVICE_NAME) {
            indices.push_back(call.intArg);
        }
    }
    return indices;
}

// The first logged call of `function`; false when there is none.
inline bool FirstCallOf(NdisSimFunction function, NdisSimCall* out) {
    for (int32_t i = 0; NdisSimGetCall(i, out) == 0; ++i) {
        if (out->function == function) {
            return true;
        }
    }
    return false;
}

// Watches every call the library receives (through its observer), so that a
// test can wait for a call made on another thread, and sees the highest
// device index asked for without keeping a long call log. A hook runs on the
// calling thread for each call. The watch must outlive every thread that can
// still call the library: fixtures hold it as a member, which goes after
// TearDown has released the module and reset the library.
class LibraryWatch {
public:
    LibraryWatch() = default;
    ~LibraryWatch() { NdisSimSetObserver(nullptr, nullptr); }
    LibraryWatch(const LibraryWatch&) = delete;
    LibraryWatch& operator=(const LibraryWatch&) = delete;

    // Starts watching; NdisSimReset ends it.
    void Attach() { NdisSimSetObserver(&LibraryWatch::Observe, this); }

    // True once `count` calls of `function` were received.
    bool WaitForCalls(NdisSimFunction function, int32_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait, [&] { return counts_[Index(function)] >= count; });
    }

    // The first call of `function` seen (zeros before there was one).
    NdisSimCall First(NdisSimFunction function) {
        std::lock_guard lock(mutex_);
        return first_[Index(function)];
    }

    int32_t HighestDeviceIndex() {
        std::lock_guard lock(mutex_);
        return highestDeviceIndex_;
    }

    void SetHook(std::function<void(const NdisSimCall&)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

private:
    static size_t Index(int32_t function) { return static_cast<size_t>(function); }

    static void Observe(const NdisSimCall* call, void* context) {
        auto* self = static_cast<LibraryWatch*>(context);
        std::function<void(const NdisSimCall&)> hook;
        {
            std::lock_guard lock(self->mutex_);
            const size_t index = Index(call->function);
            if (self->counts_[index]++ == 0) {
                self->first_[index] = *call;
            }
            if (call->function == NDISSIM_GET_DEVICE_NAME && call->intArg > self->highestDeviceIndex_) {
                self->highestDeviceIndex_ = call->intArg;
            }
            hook = self->hook_;
        }
        if (hook) {
            hook(*call);
        }
        self->changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int32_t counts_[NDISSIM_FUNCTION_COUNT] = {};     // guarded by mutex_
    NdisSimCall first_[NDISSIM_FUNCTION_COUNT] = {};  // guarded by mutex_
    int32_t highestDeviceIndex_ = -1;                 // guarded by mutex_
    std::function<void(const NdisSimCall&)> hook_;    // guarded by mutex_
};

// The module fixture with a recording listener registered on the service and
// a watch on the library. At the end every host object the module obtained
// must have been released, and none used after its release.
class ServiceTestBase : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        watch.Attach();
        if (service != nullptr) {
            ASSERT_TRUE(service->AddEventSink(&listener));
        }
    }

    void TearDown() override {
        ModuleTest::TearDown();
        EXPECT_TRUE(host.AllReleased());
        EXPECT_EQ(host.Outstanding(HostObjectKind::Stray), 0);
        EXPECT_EQ(host.MisuseCount(), 0);
    }

    // The host's destroy notice, without the Release that follows it.
    void OnDestroy() {
        auto* destroy = dynamic_cast<IDestroyEvent*>(plugin);
        ASSERT_NE(destroy, nullptr);
        destroy->OnDestroy();
    }

    // Members, so that both outlive the module's Release in TearDown.
    RecordingListener listener;
    LibraryWatch watch;
};

}  // namespace moduletest
