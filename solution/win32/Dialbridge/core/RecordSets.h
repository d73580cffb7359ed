// Connection status and device records, and the record sets the core hands
// out through the waist: plain data in one block (CoreRecordSet).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "DialbridgeWaist.h"

// Status codes.
inline constexpr int32_t kStatusNotSet = -1;
inline constexpr int32_t kStatusNotConnected = 0;
inline constexpr int32_t kStatusConnected = 1;
inline constexpr int32_t kStatusSetupFailed = 5;
// The status reported when the library refuses a Connect for the user's
// credentials (LibraryError::kRefused).
inline constexpr int32_t kStatusRefused = 7;

// The numeric connection type and type name of every record the module makes.
inline constexpr int32_t kConnectTypeNdis = 2;
inline constexpr const wchar_t* kConnectTypeNameNdis = L"NDIS";

// One record to be packed into a set, by views of texts that outlive the
// packing; a status record leaves connectTypeName empty, a device record
// connectName.
struct RecordView {
    std::wstring_view connectName;
    std::wstring_view deviceName;
    std::wstring_view connectTypeName;
    int32_t status = kStatusNotSet;
};

struct RecordSetFree {
    void operator()(CoreRecordSet* set) const noexcept { CoreFree(set); }
};
using RecordSetPtr = std::unique_ptr<CoreRecordSet, RecordSetFree>;

// A set of the NDIS connection type holding copies of the `count` records
// `record(0)` to `record(count - 1)` (each a RecordView), rows and texts in
// one block from CoreAlloc, the cursor unplaced; throws std::bad_alloc.
template <class RecordAt>
RecordSetPtr PackRecordSet(size_t count, RecordAt record);
inline RecordSetPtr PackRecordSet(const RecordView* records, size_t count) {
    return PackRecordSet(count, [records](size_t i) -> const RecordView& { return records[i]; });
}

// The block's layout; PackRecordSet fills it.
namespace recordset_detail {
size_t TextBytes(std::wstring_view text) noexcept;
// The block for `count` rows and `textBytes` of texts, its rows and texts
// placed; throws std::bad_alloc.
CoreRecordSet* NewBlock(size_t count, size_t textBytes, CoreRecord*& rows, wchar_t*& texts);
wchar_t* Place(wchar_t*& next, std::wstring_view text) noexcept;
}  // namespace recordset_detail

template <class RecordAt>
RecordSetPtr PackRecordSet(size_t count, RecordAt record) {
    using namespace recordset_detail;
    size_t textBytes = 0;
    for (size_t i = 0; i < count; ++i) {
        const RecordView& row = record(i);
        textBytes += TextBytes(row.connectName) + TextBytes(row.deviceName) + TextBytes(row.connectTypeName);
    }
    CoreRecord* rows = nullptr;
    wchar_t* next = nullptr;
    RecordSetPtr set(NewBlock(count, textBytes, rows, next));
    for (size_t i = 0; i < count; ++i) {
        const RecordView& row = record(i);
        rows[i].connectName = Place(next, row.connectName);
        rows[i].deviceName = Place(next, row.deviceName);
        rows[i].connectTypeName = Place(next, row.connectTypeName);
        rows[i].status = row.status;
    }
    return set;
}
