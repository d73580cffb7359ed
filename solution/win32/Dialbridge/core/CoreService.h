// The connection service's core: the listener list and its broadcasts, the
// operations over the connection library, the worker thread that notices a
// dropped connection, and the progress callback. It calls no host object:
// whatever reaches the host goes through the boundary layer's HostCalls.
#pragma once

#include <EasyUseThread.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "DialbridgeWaist.h"
#include "ListenerList.h"
#include "RecordSets.h"

// Device searches stop here at the latest (Connect's choice of device and the
// device list alike): a library that never gives an empty name must not hang
// either of them.
inline constexpr int32_t kDeviceIndexLimit = 65535;

// The connection library's error codes the module tells apart; 39 and 40 are
// both told with the no-device text.
namespace LibraryError {
inline constexpr int32_t kRefused = 38;
inline constexpr int32_t kNoDevice = 39;
inline constexpr int32_t kNoDeviceOther = 40;
}  // namespace LibraryError

// The value NdisConnectionNotification takes with the drop event.
inline constexpr int32_t kNotifyOnDrop = 2;

// Made by CoreServiceNew for the boundary layer's CNDISServiceImpl and
// destroyed with it.
//
// Threads: as the service's face promises (boundary/NDISServiceImpl.h); no
// lock of the service is held while the boundary calls a listener. See
// ListenerList for what a broadcast sees of a change to the listeners.
struct CoreService {
public:
    explicit CoreService(const HostCalls& hostCalls);
    ~CoreService();
    CoreService(const CoreService&) = delete;
    CoreService& operator=(const CoreService&) = delete;

    // --- CoreService.cpp: life cycle, notifications, trace ---------------------
    // The destroy notice's second half: stops the worker thread if it runs.
    void StopWorker();
    // The host's hibernate notice, passed on to the library when it is in use.
    void HibernateNotice(uint32_t wParam, uint32_t lParam);
    // One trace line, "function message", through the host; none when memory
    // runs out.
    void Trace(int32_t level, const char* function, const char* message) const noexcept;

    // --- Broadcasts.cpp: the listeners and the two broadcasts -------------------
    bool AddEventSink(void* listener);
    bool RemoveEventSink(void* listener) noexcept;
    // Lends `set` to every listener (the boundary gives each a face of it).
    // A listener that throws is skipped with a trace line; the others still
    // hear the report.
    void BroadcastStatus(CoreRecordSet* set);
    // Hands `text` to every listener, as BroadcastStatus does.
    void BroadcastMessage(std::wstring text);

    // --- Connect.cpp -------------------------------------------------------------
    bool Connect(const wchar_t* connectionName);
    // The progress callback's report, reached through the process-wide
    // service pointer.
    void ReportConnectProgress(int32_t progress, int32_t error);

    // --- DisconnectStatus.cpp ----------------------------------------------------
    bool Disconnect(uint32_t value);
    int32_t CancelConnect();
    // A new set with the connection's record, or null.
    CoreRecordSet* GetConnectStatus();

    // --- DeviceListQuery.cpp -----------------------------------------------------
    CoreRecordSet* GetDeviceList();

    // --- DetectConnectThread.cpp -------------------------------------------------
    // The worker thread's body.
    void DoDetectConnectThread();

    // --- UserMessages.cpp ----------------------------------------------------------
    // The text for `id` from the host's locale manager (under the module's
    // name); empty when the host has none or memory runs out.
    std::wstring LoadModuleText(const wchar_t* id) const;
    // The text for a connection-library error code, as LoadModuleText.
    std::wstring ConnectErrorText(int32_t code) const;

private:
    friend struct ServiceTestPeer;  // the module's own tests look at the worker

    // Connect.cpp
    void EnsureLibraryInUse();
    // Broadcasts.cpp
    void SetConnectionName(const std::wstring& name);
    // A status set of one record for device 0 with `connectName` and
    // `status`; throws std::bad_alloc. The second takes the name kept by the
    // latest Connect.
    static RecordSetPtr NewStatusSet(std::wstring_view connectName, int32_t status);
    RecordSetPtr NewStatusSetOfKeptName(int32_t status) const;

    const HostCalls calls;
    ListenerList eventSinks;
    CEasyUseThread<CoreService, void>* detectThread = nullptr;
    // Owned by the worker body while it runs; by the destructor afterwards.
    HANDLE connectEvent = nullptr;
    std::atomic<bool> libraryInUse{false};

    mutable std::mutex connectionNameMutex;
    std::wstring connectionName;  // guarded by connectionNameMutex
    std::mutex firstUseMutex;     // serialises the first Connect's set-up
};

// The progress callback handed to every NdisConnect.
void CALLBACK ConnectProgressCallback(uint32_t, int32_t progress, int32_t error);

// The process-wide service pointer. Set by the constructor; cleared by the
// destructor, which first waits until no progress callback still uses the
// service. ServiceUse holds the service for the length of one use.
class ServiceUse {
public:
    ServiceUse() noexcept;
    ~ServiceUse();
    ServiceUse(const ServiceUse&) = delete;
    ServiceUse& operator=(const ServiceUse&) = delete;
    CoreService* get() const noexcept { return service_; }

private:
    CoreService* service_;
};

// The service that the process-wide pointer names now (null when none), for
// tests and diagnostics; it may be gone as soon as it is returned.
CoreService* CurrentServicePointer() noexcept;
