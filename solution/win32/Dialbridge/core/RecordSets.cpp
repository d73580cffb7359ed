// The record set's block: the set, its rows, then their texts.
#include "RecordSets.h"

#include <cstring>
#include <new>

namespace recordset_detail {

size_t TextBytes(std::wstring_view text) noexcept {
    // Counts the NUL too: with a 2-byte wchar_t, "NDIS" takes 10 bytes and an empty text 2.
    return (text.size() + 1) * sizeof(wchar_t);
}

CoreRecordSet* NewBlock(size_t count, size_t textBytes, CoreRecord*& rows, wchar_t*& texts) {
    if (count > UINT32_MAX - 1) {
        throw std::bad_alloc();
    }
    // Rows follow the header and texts follow the rows without padding, so these sizes must keep
    // each part aligned.
    static_assert(sizeof(CoreRecordSet) % alignof(CoreRecord) == 0 && sizeof(CoreRecord) % alignof(wchar_t) == 0);
    const size_t rowsBytes = count * sizeof(CoreRecord);
    auto* block = static_cast<char*>(CoreAlloc(sizeof(CoreRecordSet) + rowsBytes + textBytes));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    rows = reinterpret_cast<CoreRecord*>(block + sizeof(CoreRecordSet));
    texts = reinterpret_cast<wchar_t*>(block + sizeof(CoreRecordSet) + rowsBytes);
    // The set sits at the block's start, so freeing its pointer frees rows and texts as well. The
    // rows are still unfilled here.
    return new (block) CoreRecordSet{rows, static_cast<uint32_t>(count), CORE_CURSOR_UNPLACED, kConnectTypeNdis};
}

// Advances `next` past the NUL; the room must have been counted with TextBytes beforehand, as
// nothing is checked here.
wchar_t* Place(wchar_t*& next, std::wstring_view text) noexcept {
    wchar_t* placed = next;
    if (!text.empty()) {  // an empty view may hold no pointer at all
        std::memcpy(placed, text.data(), text.size() * sizeof(wchar_t));
    }
    placed[text.size()] = L'\0';
    next += text.size() + 1;
    return placed;
}

}  // namespace recordset_detail
