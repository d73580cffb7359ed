// What the two record-set faces share: the getters over a core record set
// (plain data, CoreRecordSet), written once.
#pragma once

#include <cstdint>

#include "CoreAllocated.h"
#include "DialbridgeWaist.h"

// The cursor lives in the set, so that every face of one set (the faces a
// broadcast lends to its batches of listeners) moves the same cursor. At the
// end of the set (or before MoveFirst) the getters answer "" and 0; the
// connection type is the set's.
class RecordCursor {
public:
    explicit RecordCursor(CoreRecordSet* set) noexcept : set_(set) {}

    bool MoveFirst() noexcept {
        set_->cursor = 0;
        return set_->count != 0;
    }
    bool MoveNext() noexcept {
        if (set_->cursor < set_->count) {
            ++set_->cursor;
        }
        return set_->cursor < set_->count;
    }
    const wchar_t* Text(const wchar_t* CoreRecord::*field) const noexcept {
        const CoreRecord* record = Current();
        return record != nullptr ? record->*field : L"";
    }
    int32_t Status() const noexcept {
        const CoreRecord* record = Current();
        return record != nullptr ? record->status : 0;
    }
    int32_t ConnectType() const noexcept { return set_->connectType; }
    CoreRecordSet* Set() const noexcept { return set_; }

private:
    const CoreRecord* Current() const noexcept {
        return set_->cursor < set_->count ? &set_->rows[set_->cursor] : nullptr;
    }

    CoreRecordSet* const set_;
};

// Makes the face `Face` for a query's answer: the face owns `set` (its
// Release frees both). Null when memory is exhausted; `set` is then freed.
template <class Face>
Face* MakeOwningFace(CoreRecordSet* set) noexcept {
    if (set == nullptr) {
        return nullptr;
    }
    void* memory = CoreAlloc(sizeof(Face));
    if (memory == nullptr) {
        CoreFree(set);
        return nullptr;
    }
    return new (CoreAllocTag{}, memory) Face(set, true);
}

// A face's Release: an owning face frees itself and its set; a lent one
// (a broadcast's, on its caller's stack) does nothing.
template <class Face>
void ReleaseFace(Face* face, bool owned) noexcept {
    if (owned) {
        CoreRecordSet* set = face->Cursor().Set();
        delete face;
        CoreFree(set);
    }
}
