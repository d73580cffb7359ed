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

// A set of the NDIS connection type holding copies of `records[0]` to
// `records[count - 1]`, rows and texts in one block from CoreAlloc, the
// cursor unplaced; throws std::bad_alloc.
RecordSetPtr PackRecordSet(const RecordView* records, size_t count);
