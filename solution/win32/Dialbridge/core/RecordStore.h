// The storage and cursor shared by the record sets: records in the order
// they were added, and a cursor that is not placed until MoveFirst. An
// unplaced cursor reads as the end of the set.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

template <class Record>
class RecordStore {
public:
    // Appends a copy; a failed append (memory exhausted, size limit) leaves
    // the records as they were. The cursor does not move.
    void Add(const Record& record) noexcept {
        try {
            records_.push_back(record);
        } catch (...) {
            // The set keeps what it had; the caller is not told.
        }
    }
    // Moves `record` in. A failed append (the new storage could not be had)
    // leaves both the records and `record` as they were.
    void Add(Record&& record) noexcept {
        static_assert(std::is_nothrow_move_constructible_v<Record>);
        try {
            records_.push_back(std::move(record));
        } catch (...) {
        }
    }

    bool MoveFirst() noexcept {
        cursor_ = 0;
        return !records_.empty();
    }

    bool MoveNext() noexcept {
        if (cursor_ < records_.size()) {
            ++cursor_;
        }
        return cursor_ < records_.size();
    }

    // The record under the cursor, or null at the end.
    const Record* Current() const noexcept { return cursor_ < records_.size() ? &records_[cursor_] : nullptr; }

    size_t Size() const noexcept { return records_.size(); }

private:
    static constexpr size_t kUnplaced = static_cast<size_t>(-1);

    std::vector<Record> records_;
    size_t cursor_ = kUnplaced;
};
