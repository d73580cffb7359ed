// A host-side listener for the connection service: records every report, in
// order and from any thread, and lets a test wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "NetConnect.h"

// One record of a status set, read by cursor (a null text reads as empty).
struct StatusRecord {
    std::wstring connectName;
    std::wstring deviceName;
    int32_t status = 0;
    int32_t connectType = 0;
    int32_t reserved = 0;

    bool operator==(const StatusRecord&) const = default;
};

struct ListenerEvent {
    enum class Kind { Status, Message };
    Kind kind = Kind::Message;
    bool nullArgument = false;          // the set or the text was null
    std::vector<StatusRecord> records;  // Status: every record of the set
    std::wstring text;                  // Message
    uint32_t threadId = 0;              // GetCurrentThreadId of the caller
};

class RecordingListener final : public INetConnectEvent {
public:
    RecordingListener() = default;
    ~RecordingListener() = default;
    RecordingListener(const RecordingListener&) = delete;
    RecordingListener& operator=(const RecordingListener&) = delete;

    void OnConnectStatus(INetConnectStatus* status) override;
    void OnMessage(const wchar_t* text) override;

    std::vector<ListenerEvent> Events() const;
    std::vector<ListenerEvent> StatusEvents() const;
    std::vector<std::wstring> Messages() const;
    size_t Count() const;

    // Wait until `count` events (of any kind, or of status sets only) have
    // been handled, hook included. False on time-out.
    bool WaitForEvents(size_t count, std::chrono::milliseconds timeout = kDefaultWait) const;
    bool WaitForStatusEvents(size_t count, std::chrono::milliseconds timeout = kDefaultWait) const;

    void Clear();

    // Called on the reporting thread after each event has been recorded, with
    // no lock held; it may throw into the caller. Null removes it.
    void SetHook(std::function<void(const ListenerEvent&)> hook);

    // Generous: a shared machine, Wine and sanitizers are slow.
    static constexpr std::chrono::milliseconds kDefaultWait{30000};

private:
    void Add(ListenerEvent event);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ListenerEvent> events_;               // guarded by mutex_
    size_t handled_ = 0;                              // guarded by mutex_
    size_t statusHandled_ = 0;                        // guarded by mutex_
    std::function<void(const ListenerEvent&)> hook_;  // guarded by mutex_
};
