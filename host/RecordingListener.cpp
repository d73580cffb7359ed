/*
 * Turns each report of the connection service into a ListenerEvent and keeps it for tests to read
 * or wait for. Both report operations copy what they are given, so nothing of the caller's is
 * needed after they return, and pass the event to Add. Add stores it under mutex_, runs the hook
 * without the lock, then counts it as handled and wakes the waiters. Stored and handled are thus
 * two steps: Count can include an event that WaitForEvents is still waiting for.
 */
#include "RecordingListener.h"

#include <windows.h>

#include <utility>

namespace {

std::wstring Copy(const wchar_t* text) {
    return text != nullptr ? std::wstring(text) : std::wstring();
}

}  // namespace

void RecordingListener::OnConnectStatus(INetConnectStatus* status) {
    ListenerEvent event;
    event.kind = ListenerEvent::Kind::Status;
    event.threadId = static_cast<uint32_t>(GetCurrentThreadId());
    if (status == nullptr) {
        // Tells a null set from an empty one; both leave records empty.
        event.nullArgument = true;
    } else if (status->MoveFirst()) {
        // MoveFirst already stands on the first record, so it is read before the first MoveNext.
        do {
            StatusRecord record;
            record.connectName = Copy(status->GetConnectName());
            record.deviceName = Copy(status->GetDeviceName());
            record.status = status->GetStatus();
            record.connectType = status->GetConnectType();
            record.reserved = status->GetReserved();
            event.records.push_back(std::move(record));
        } while (status->MoveNext());
    }
    Add(std::move(event));
}

void RecordingListener::OnMessage(const wchar_t* text) {
    ListenerEvent event;
    event.kind = ListenerEvent::Kind::Message;
    event.threadId = static_cast<uint32_t>(GetCurrentThreadId());
    event.nullArgument = text == nullptr;
    event.text = Copy(text);
    Add(std::move(event));
}

void RecordingListener::Add(ListenerEvent event) {
    std::function<void(const ListenerEvent&)> hook;
    const bool isStatus = event.kind == ListenerEvent::Kind::Status;
    {
        std::lock_guard lock(mutex_);
        // Copied, not moved: the hook reads the local event after the lock is gone, when other
        // threads may change events_.
        events_.push_back(event);
        // Copied so that SetHook can replace hook_ while this call runs.
        hook = hook_;
    }
    // The event counts as handled only once the hook is done, also when it
    // throws, so that a waiter sees what the hook did.
    struct Handled {
        RecordingListener& self;
        bool isStatus;
        ~Handled() {
            {
                // The inner block frees the mutex before notify_all, so a woken waiter can take it
                // at once.
                std::lock_guard lock(self.mutex_);
                ++self.handled_;
                if (isStatus) {
                    ++self.statusHandled_;
                }
            }
            self.changed_.notify_all();
        }
    } handled{*this, isStatus};
    if (hook) {
        hook(event);
    }
}

std::vector<ListenerEvent> RecordingListener::Events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<ListenerEvent> RecordingListener::StatusEvents() const {
    std::lock_guard lock(mutex_);
    std::vector<ListenerEvent> out;
    for (const ListenerEvent& event : events_) {
        if (event.kind == ListenerEvent::Kind::Status) {
            out.push_back(event);
        }
    }
    return out;
}

std::vector<std::wstring> RecordingListener::Messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::wstring> out;
    for (const ListenerEvent& event : events_) {
        if (event.kind == ListenerEvent::Kind::Message) {
            out.push_back(event.text);
        }
    }
    return out;
}

size_t RecordingListener::Count() const {
    std::lock_guard lock(mutex_);
    return events_.size();
}

bool RecordingListener::WaitForEvents(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The count is a total since the last Clear, not a number of new events: with 2 handled, a
    // count of 3 waits for one more.
    return changed_.wait_for(lock, timeout, [&] { return handled_ >= count; });
}

bool RecordingListener::WaitForStatusEvents(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return statusHandled_ >= count; });
}

// The hook stays set; later waits count from zero again.
void RecordingListener::Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    handled_ = 0;
    statusHandled_ = 0;
}

// A report that has already copied the old hook in Add still runs it.
void RecordingListener::SetHook(std::function<void(const ListenerEvent&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}
