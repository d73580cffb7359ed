// Packing records into one block: the set, its rows, then their texts.
#include "RecordSets.h"

#include <cstring>
#include <new>

namespace {

size_t TextBytes(std::wstring_view text) noexcept {
    return (text.size() + 1) * sizeof(wchar_t);
}

}  // namespace

RecordSetPtr PackRecordSet(const RecordView* records, size_t count) {
    if (count > UINT32_MAX - 1) {
        throw std::bad_alloc();
    }
    size_t textBytes = 0;
    for (size_t i = 0; i < count; ++i) {
        textBytes += TextBytes(records[i].connectName) + TextBytes(records[i].deviceName) +
                     TextBytes(records[i].connectTypeName);
    }
    static_assert(sizeof(CoreRecordSet) % alignof(CoreRecord) == 0 && sizeof(CoreRecord) % alignof(wchar_t) == 0);
    const size_t rowsBytes = count * sizeof(CoreRecord);
    auto* block = static_cast<char*>(CoreAlloc(sizeof(CoreRecordSet) + rowsBytes + textBytes));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    auto* rows = reinterpret_cast<CoreRecord*>(block + sizeof(CoreRecordSet));
    auto* next = reinterpret_cast<wchar_t*>(block + sizeof(CoreRecordSet) + rowsBytes);
    const auto place = [&next](std::wstring_view text) {
        wchar_t* placed = next;
        if (!text.empty()) {  // an empty view may hold no pointer at all
            std::memcpy(placed, text.data(), text.size() * sizeof(wchar_t));
        }
        placed[text.size()] = L'\0';
        next += text.size() + 1;
        return placed;
    };
    for (size_t i = 0; i < count; ++i) {
        rows[i].connectName = place(records[i].connectName);
        rows[i].deviceName = place(records[i].deviceName);
        rows[i].connectTypeName = place(records[i].connectTypeName);
        rows[i].status = records[i].status;
    }
    auto* set = new (block) CoreRecordSet{rows, static_cast<uint32_t>(count), CORE_CURSOR_UNPLACED, kConnectTypeNdis};
    return RecordSetPtr(set);
}
