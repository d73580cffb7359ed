// The registered listeners of the connection service.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Listener pointers in registration order, duplicates allowed; the list does
// not own them (to the core they are opaque: the boundary layer calls them).
//
// Copy on write: every change makes a new list under the mutex and a
// broadcast takes the current one (a snapshot) and walks it without any lock.
// So a listener may add or remove listeners, itself included, from within its
// call (the change applies from the next broadcast); a listener blocked in a
// broadcast on one thread delays no host call on another; and a removal never
// waits for a broadcast in progress, so it cannot deadlock a host that removes
// a listener while holding what that listener waits for. The price: a removed
// listener may still receive a report already in progress elsewhere.
//
// Removal needs no memory: it marks the listener's registrations as removed
// in place (stamped with the removal's number), and only then tries to make a
// smaller list. A snapshot skips a registration removed before the snapshot
// was taken, so when memory is exhausted no broadcast that starts after
// Remove returns calls the listener, and one that started before still sees
// the list it began with.
class ListenerList {
public:
    struct Registration {
        explicit Registration(void* registered) noexcept : listener(registered) {}
        void* const listener;
        // The number of the removal that ended it; kNotRemoved while it holds.
        std::atomic<uint64_t> removedAt{kNotRemoved};
    };

    class Snapshot {
    public:
        // The most listeners ForEachBatch hands over at once.
        static constexpr uint32_t kBatchSize = 32;

        // Calls `call(listeners, count)` with the listeners of the
        // registrations the snapshot holds, in registration order, at most
        // kBatchSize at a time (a batch on the stack: no allocation).
        template <class Call>
        void ForEachBatch(Call&& call) const {
            void* batch[kBatchSize];
            uint32_t count = 0;
            ForEach([&](void* listener) {
                batch[count++] = listener;
                if (count == kBatchSize) {
                    call(static_cast<void* const*>(batch), count);
                    count = 0;
                }
            });
            if (count != 0) {
                call(static_cast<void* const*>(batch), count);
            }
        }

        // Calls `call(listener)` for each registration the snapshot holds, in
        // registration order.
        template <class Call>
        void ForEach(Call&& call) const {
            if (!entries_) {
                return;
            }
            for (const std::shared_ptr<Registration>& entry : *entries_) {
                if (entry->removedAt.load(std::memory_order_relaxed) > stamp_) {
                    call(entry->listener);
                }
            }
        }

    private:
        friend class ListenerList;
        std::shared_ptr<const std::vector<std::shared_ptr<Registration>>> entries_;
        uint64_t stamp_ = 0;
    };

    // Appends a registration; throws std::bad_alloc, leaving the list as it was.
    void Add(void* listener);
    // Ends every registration of `listener`; allocates nothing.
    void Remove(void* listener) noexcept;
    Snapshot Take() const noexcept;
    void Clear() noexcept;

private:
    using Entries = std::vector<std::shared_ptr<Registration>>;
    static constexpr uint64_t kNotRemoved = UINT64_MAX;

    // A copy of the live registrations, for the next list.
    Entries LiveEntries() const;

    mutable std::mutex mutex_;
    std::shared_ptr<const Entries> entries_;  // guarded by mutex_
    uint64_t removals_ = 0;                   // guarded by mutex_
};
