// The two record sets: the records they copy in, the cursor, the constant
// answers, AddRecord under memory exhaustion, Release, and the face room the
// core keeps in each set's block.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "AllocFailure.h"
#include "NDISConnectStatusImpl.h"
#include "NDISDeviceListImpl.h"
#include "RecordSetFaces.h"
#include "RecordSets.h"

namespace {

// What a reader sees of the current record; texts longer than the strings'
// inline buffers, so that every copy allocates.
struct Seen {
    std::wstring name;
    int32_t status = 0;
    bool operator==(const Seen&) const = default;
};

std::wstring LongName(int index) {
    return L"Connection profile number " + std::to_wstring(index);
}

// How each record set is filled and read, for the typed suite.
struct StatusSetTraits {
    using Set = CNDISConnectStatusImpl;
    using Core = CoreStatusSet;
    using Record = ConnectStatusRecord;

    static Core* NewCore() { return NewStatusSet(kRecordSetFaceLayout).release(); }
    static Record Make(int index) {
        Record record;
        record.connectName = LongName(index);
        record.deviceName = L"Data modem VORTAN 7, port " + std::to_wstring(index);
        record.connectTypeName = kConnectTypeNameNdis;
        record.status = index;
        return record;
    }
    static std::wstring& Name(Record& record) { return record.connectName; }
    static Seen Read(Set& set) { return Seen{set.GetConnectName(), set.GetStatus()}; }
    // The text getters that Read does not cover, at the end of the set.
    static void ExpectOtherTextsEmpty(Set& set) { EXPECT_STREQ(set.GetDeviceName(), L""); }
    static void ExpectConstants(Set& set) {
        EXPECT_EQ(set.GetConnectType(), 2);
        EXPECT_EQ(set.GetReserved(), 0);
        EXPECT_EQ(set.GetLastError(), 0);
    }
};

struct DeviceListTraits {
    using Set = CNDISDeviceListImpl;
    using Core = CoreDeviceList;
    using Record = DeviceRecord;

    static Core* NewCore() { return NewDeviceList(kRecordSetFaceLayout).release(); }
    static Record Make(int index) {
        Record record;
        record.deviceName = LongName(index);
        record.connectTypeName = kConnectTypeNameNdis;
        record.extraText = L"never shown by any operation";
        record.status = index;
        return record;
    }
    static std::wstring& Name(Record& record) { return record.deviceName; }
    static Seen Read(Set& set) { return Seen{set.GetDeviceName(), set.GetStatus()}; }
    static void ExpectOtherTextsEmpty(Set& set) { EXPECT_STREQ(set.GetConnectTypeName(), L""); }
    static void ExpectConstants(Set& set) {
        EXPECT_EQ(set.GetConnectType(), 2);
        EXPECT_EQ(set.GetLastError(), 0);
    }
};

template <class Traits>
class RecordSetTest : public ::testing::Test {
protected:
    using Set = typename Traits::Set;
    using Core = typename Traits::Core;
    using Record = typename Traits::Record;

    void TearDown() override {
        if (set_ != nullptr) {
            set_->Release();
        }
    }

    // A new set holding records made from `indices`, in order: the core's
    // set, filled as its producer fills it, behind the host's face.
    Set& Fill(const std::vector<int>& indices) {
        core_ = Traits::NewCore();
        for (int index : indices) {
            core_->AddRecord(Traits::Make(index));
        }
        set_ = Set::Place(core_);
        return *set_;
    }

    // Every record from MoveFirst to the end, checking the constants at each
    // position and the end values once past the last.
    std::vector<Seen> ReadAll() {
        std::vector<Seen> seen;
        for (bool more = set_->MoveFirst(); more; more = set_->MoveNext()) {
            Traits::ExpectConstants(*set_);
            seen.push_back(Traits::Read(*set_));
        }
        ExpectAtEnd();
        return seen;
    }

    void ExpectAtEnd() {
        EXPECT_EQ(Traits::Read(*set_), Seen{});
        Traits::ExpectOtherTextsEmpty(*set_);
        Traits::ExpectConstants(*set_);
    }

    Set* set_ = nullptr;
    Core* core_ = nullptr;  // owned by set_
};

using RecordSetKinds = ::testing::Types<StatusSetTraits, DeviceListTraits>;
TYPED_TEST_SUITE(RecordSetTest, RecordSetKinds);

TYPED_TEST(RecordSetTest, EmptySetIsAtTheEndEverywhere) {
    auto& set = this->Fill({});
    this->ExpectAtEnd();
    EXPECT_FALSE(set.MoveFirst());
    this->ExpectAtEnd();
    EXPECT_FALSE(set.MoveNext());
    EXPECT_FALSE(set.MoveNext());
    this->ExpectAtEnd();
}

TYPED_TEST(RecordSetTest, CursorWalksInOrderStaysAtTheEndAndRewinds) {
    auto& set = this->Fill({1, 2, 3});
    // Not placed yet: read as the end, and MoveNext does not place it.
    this->ExpectAtEnd();
    EXPECT_FALSE(set.MoveNext());
    this->ExpectAtEnd();

    const std::vector<Seen> expected = {{LongName(1), 1}, {LongName(2), 2}, {LongName(3), 3}};
    EXPECT_EQ(this->ReadAll(), expected);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(set.MoveNext());
        this->ExpectAtEnd();
    }
    // Rewinds from the end, and from the middle.
    EXPECT_EQ(this->ReadAll(), expected);
    ASSERT_TRUE(set.MoveFirst());
    ASSERT_TRUE(set.MoveNext());
    ASSERT_TRUE(set.MoveFirst());
    EXPECT_EQ(TypeParam::Read(set), expected[0]);
}

TYPED_TEST(RecordSetTest, KeepsCopiesIndependentOfTheProducer) {
    this->Fill({});
    auto record = TypeParam::Make(1);
    this->core_->AddRecord(record);
    this->core_->AddRecord(record);  // duplicates are kept
    TypeParam::Name(record) = L"changed after AddRecord, by the producer";
    record.status = 99;
    record = TypeParam::Make(2);

    EXPECT_EQ(this->ReadAll(), (std::vector<Seen>{{LongName(1), 1}, {LongName(1), 1}}));
}

// Both forms of AddRecord; a record to be moved in stays whole when the
// append fails.
TYPED_TEST(RecordSetTest, FailedAddRecordKeepsTheSetAsItWas) {
    ALLOC_FAILURE_SKIP_UNDER_TSAN();
    for (const bool moving : {false, true}) {
        for (const auto mode : {allocfail::Mode::FailNth, allocfail::Mode::FailFromNth}) {
            SCOPED_TRACE(moving ? "moved in" : "copied in");
            this->Fill({1, 2});
            const auto added = TypeParam::Make(3);
            auto toMove = added;
            const auto result = allocfail::SweepAllocations(
                mode,
                [&] {
                    if (moving) {
                        this->core_->AddRecord(std::move(toMove));
                    } else {
                        this->core_->AddRecord(added);
                    }
                },
                [&](const allocfail::SweepStep& step) {
                    EXPECT_FALSE(step.escaped) << "at allocation " << step.failAt;
                    const std::vector<Seen> kept = {{LongName(1), 1}, {LongName(2), 2}};
                    std::vector<Seen> expected = kept;
                    if (!step.injected) {
                        expected.push_back({LongName(3), 3});
                    } else if (moving) {
                        EXPECT_EQ(TypeParam::Name(toMove), LongName(3)) << "at allocation " << step.failAt;
                    }
                    EXPECT_EQ(this->ReadAll(), expected) << "at allocation " << step.failAt;
                    toMove = added;
                });
            // The vector's new storage, and for a copy the record's texts.
            EXPECT_GE(result.failurePoints, moving ? 1 : 2);
            const std::string name = std::string(moving ? "AddRecordMoved" : "AddRecord") +
                                     (mode == allocfail::Mode::FailNth ? ".FailNth" : ".FailFromNth");
            allocfail::RecordSweep(name, result);
            this->set_->Release();
            this->set_ = nullptr;
        }
    }
}

// Placing the face allocates nothing (it lives in the set's block), and
// Release frees the set and every copy it holds, once: whatever was allocated
// on the way in is freed on the way out (a second free would also be caught
// by AddressSanitizer).
TYPED_TEST(RecordSetTest, FaceNeedsNoMemoryAndReleaseFreesEverything) {
    const auto first = TypeParam::Make(1);
    const auto second = TypeParam::Make(2);
    const auto before = allocfail::ThreadAllocationCounts();
    auto* core = TypeParam::NewCore();
    core->AddRecord(first);
    core->AddRecord(second);
    const auto filled = allocfail::ThreadAllocationCounts();
    auto* made = TypeParam::Set::Place(core);
    const auto placed = allocfail::ThreadAllocationCounts();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(placed.allocations, filled.allocations);
    EXPECT_EQ(TypeParam::Read(*made), Seen{});
    ASSERT_TRUE(made->MoveFirst());
    EXPECT_EQ(TypeParam::Read(*made), (Seen{LongName(1), 1}));
    made->Release();
    const auto after = allocfail::ThreadAllocationCounts();

    // The set's block, the storage and at least the long names of both
    // copies.
    EXPECT_GE(filled.allocations - before.allocations, 4u);
    EXPECT_EQ(after.allocations - before.allocations, after.deallocations - before.deallocations);
}

// The face room honours the size and alignment asked for (AddressSanitizer
// catches a room too small), and a layout the core's blocks cannot serve
// makes no service.
TEST(RecordSetFaceRoom, ServesTheLayoutTheBoundaryAsksFor) {
    struct Case {
        CoreFaceLayout layout;
        bool servable;
    };
    const uint32_t maxAlign = alignof(std::max_align_t);
    const Case cases[] = {
        {kRecordSetFaceLayout, true},
        {{1, 1, 3, 2}, true},
        {{40, maxAlign, 24, maxAlign}, true},
        {{0, 1, 0, 1}, true},
        {{8, 0, 8, 8}, false},
        {{8, 8, 8, 3}, false},
        {{8, 2 * maxAlign, 8, 8}, false},
        {{8, 8, UINT32_MAX, 8}, false},
    };
    for (const Case& c : cases) {
        const CoreFaceLayout& layout = c.layout;
        SCOPED_TRACE(::testing::Message() << layout.statusFaceSize << "/" << layout.statusFaceAlign << ", "
                                          << layout.deviceListFaceSize << "/" << layout.deviceListFaceAlign);
        ASSERT_EQ(FaceLayoutServable(layout), c.servable);
        if (!c.servable) {
            const HostCalls calls{};
            EXPECT_EQ(CoreServiceNew(&calls, &layout), nullptr);
            continue;
        }
        StatusSetPtr status = NewStatusSet(layout);
        DeviceListPtr devices = NewDeviceList(layout);
        status->AddRecord(StatusSetTraits::Make(1));
        void* statusRoom = CoreStatusSetFace(status.get());
        void* deviceRoom = CoreDeviceListFace(devices.get());
        EXPECT_EQ(reinterpret_cast<uintptr_t>(statusRoom) % layout.statusFaceAlign, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(deviceRoom) % layout.deviceListFaceAlign, 0u);
        std::memset(statusRoom, 0xA5, layout.statusFaceSize);
        std::memset(deviceRoom, 0x5A, layout.deviceListFaceSize);
        // The room is not the set's own storage.
        ASSERT_TRUE(CoreStatusSetMoveFirst(status.get()));
        EXPECT_STREQ(CoreStatusSetConnectName(status.get()), LongName(1).c_str());
    }
}

TEST(RecordValues, FreshRecordsAreUnset) {
    const ConnectStatusRecord status;
    EXPECT_EQ(status.status, -1);
    EXPECT_EQ(status.extraValue, 0);
    EXPECT_TRUE(status.connectName.empty());
    EXPECT_TRUE(status.deviceName.empty());
    EXPECT_TRUE(status.connectTypeName.empty());

    const DeviceRecord device;
    EXPECT_EQ(device.status, -1);
    EXPECT_TRUE(device.deviceName.empty());
    EXPECT_TRUE(device.connectTypeName.empty());
    EXPECT_TRUE(device.extraText.empty());
}

}  // namespace
