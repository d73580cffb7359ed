// The listener list: copy-on-write changes and the allocation-free removal.
#include "ListenerList.h"

// Callers hold mutex_. The spare slot reserved below lets Add append to the copy without a second
// allocation.
ListenerList::Entries ListenerList::LiveEntries() const {
    Entries live;
    if (entries_) {
        live.reserve(entries_->size() + 1);
        for (const std::shared_ptr<Registration>& entry : *entries_) {
            if (entry->removedAt.load(std::memory_order_relaxed) == kNotRemoved) {
                live.push_back(entry);
            }
        }
    }
    return live;
}

void ListenerList::Add(void* listener) {
    auto registration = std::make_shared<Registration>(listener);
    std::lock_guard<std::mutex> lock(mutex_);
    Entries next = LiveEntries();
    next.push_back(std::move(registration));
    // Nothing shared changes before this assignment, so a throw in any earlier step leaves the
    // current list in place.
    entries_ = std::make_shared<const Entries>(std::move(next));
}

void ListenerList::Remove(void* listener) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!entries_) {
        return;
    }
    // With this removal numbered 5, a snapshot stamped 4 still calls the listener (5 > 4), while
    // one stamped 5 skips it.
    const uint64_t stamp = ++removals_;
    bool found = false;
    for (const std::shared_ptr<Registration>& entry : *entries_) {
        // Registrations already marked keep their first stamp: raising it from 3 to 5 would bring
        // them back for a snapshot stamped 3.
        if (entry->listener == listener && entry->removedAt.load(std::memory_order_relaxed) == kNotRemoved) {
            entry->removedAt.store(stamp, std::memory_order_relaxed);
            found = true;
        }
    }
    if (!found) {
        return;
    }
    // The marks already hold; a smaller list only saves later broadcasts the
    // skipping, so a failure to make it changes nothing.
    try {
        entries_ = std::make_shared<const Entries>(LiveEntries());
    } catch (...) {
    }
}

ListenerList::Snapshot ListenerList::Take() const noexcept {
    Snapshot snapshot;
    std::lock_guard<std::mutex> lock(mutex_);
    // List and stamp are read under one lock, so they describe the same moment.
    snapshot.entries_ = entries_;
    snapshot.stamp_ = removals_;
    return snapshot;
}

void ListenerList::Clear() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    // Snapshots already taken share the old list and keep it alive.
    entries_.reset();
}
