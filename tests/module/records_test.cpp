// The two record sets: the records packed into one block, the cursor, the
// constant answers, packing under memory exhaustion, Release, and the faces
// a broadcast lends.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "AllocFailure.h"
#include "NDISConnectStatusImpl.h"
#include "NDISDeviceListImpl.h"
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

// A record that owns its texts, for the views the core packs.
struct Record {
    std::wstring connectName;
    std::wstring deviceName;
    std::wstring connectTypeName;
    int32_t status = kStatusNotSet;
};

// How each record set is filled and read, for the typed suite.
struct StatusSetTraits {
    using Set = CNDISConnectStatusImpl;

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

    static Record Make(int index) {
        Record record;
        record.deviceName = LongName(index);
        record.connectTypeName = kConnectTypeNameNdis;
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

std::vector<Record> MakeRecords(const std::vector<int>& indices, Record (*make)(int)) {
    std::vector<Record> records;
    for (int index : indices) {
        records.push_back(make(index));
    }
    return records;
}

// The views the core packs, of records that outlive them.
std::vector<RecordView> Views(const std::vector<Record>& records) {
    std::vector<RecordView> views;
    for (const Record& record : records) {
        views.push_back({record.connectName, record.deviceName, record.connectTypeName, record.status});
    }
    return views;
}

RecordSetPtr Pack(const std::vector<RecordView>& views) {
    return PackRecordSet(views.data(), views.size());
}

template <class Traits>
class RecordSetTest : public ::testing::Test {
protected:
    using Set = typename Traits::Set;

    void TearDown() override {
        if (set_ != nullptr) {
            set_->Release();
        }
    }

    // A new set holding records made from `indices`, in order: packed as the
    // core packs it, behind the host's face that owns it.
    Set& Fill(const std::vector<int>& indices) {
        const std::vector<Record> records = MakeRecords(indices, &Traits::Make);
        set_ = MakeOwningFace<Set>(Pack(Views(records)).release());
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
    std::vector<Record> records = {TypeParam::Make(1), TypeParam::Make(1)};  // duplicates are kept
    this->set_ = MakeOwningFace<typename TypeParam::Set>(Pack(Views(records)).release());
    TypeParam::Name(records[0]) = L"changed after packing, by the producer";
    records[0].status = 99;
    records = {TypeParam::Make(2)};

    EXPECT_EQ(this->ReadAll(), (std::vector<Seen>{{LongName(1), 1}, {LongName(1), 1}}));
}

// A set is one block, and the owning face one more allocation; Release frees
// both, once (a second free would be caught by AddressSanitizer). Packing or
// making the face under memory exhaustion leaves nothing allocated.
TYPED_TEST(RecordSetTest, TwoAllocationsAndReleaseOrFailureFreesThemAll) {
    ALLOC_FAILURE_SKIP_UNDER_TSAN();
    const std::vector<Record> records = MakeRecords({1, 2}, &TypeParam::Make);
    const std::vector<RecordView> views = Views(records);
    const auto before = allocfail::ThreadAllocationCounts();
    auto* made = MakeOwningFace<typename TestFixture::Set>(Pack(views).release());
    const auto madeCounts = allocfail::ThreadAllocationCounts();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(madeCounts.allocations - before.allocations, 2u);
    ASSERT_TRUE(made->MoveFirst());
    EXPECT_EQ(TypeParam::Read(*made), (Seen{LongName(1), 1}));
    made->Release();
    const auto after = allocfail::ThreadAllocationCounts();
    EXPECT_EQ(after.allocations - before.allocations, after.deallocations - before.deallocations);

    for (const auto mode : {allocfail::Mode::FailNth, allocfail::Mode::FailFromNth}) {
        typename TestFixture::Set* face = nullptr;
        const auto counts = allocfail::ThreadAllocationCounts();
        const auto result = allocfail::SweepAllocations(
            mode,
            [&] {
                try {
                    face = MakeOwningFace<typename TestFixture::Set>(Pack(views).release());
                } catch (const std::bad_alloc&) {
                    face = nullptr;
                }
            },
            [&](const allocfail::SweepStep& step) {
                EXPECT_FALSE(step.escaped) << "at allocation " << step.failAt;
                EXPECT_EQ(face != nullptr, !step.injected) << "at allocation " << step.failAt;
                if (face != nullptr) {
                    face->Release();
                    face = nullptr;
                }
                const auto now = allocfail::ThreadAllocationCounts();
                EXPECT_EQ(now.allocations - counts.allocations, now.deallocations - counts.deallocations)
                    << "at allocation " << step.failAt;
            });
        EXPECT_EQ(result.failurePoints, 2);
        allocfail::RecordSweep(mode == allocfail::Mode::FailNth ? "PackRecordSet.FailNth" : "PackRecordSet.FailFromNth",
                               result);
    }
}

// The faces a broadcast lends to its batches of listeners share the set's
// cursor, and a lent face's Release frees nothing.
TEST(LentFaces, ShareTheSetsCursorAndReleaseNothing) {
    const std::vector<Record> records = MakeRecords({1, 2}, &StatusSetTraits::Make);
    RecordSetPtr set = Pack(Views(records));
    CNDISConnectStatusImpl first(set.get(), false);
    CNDISConnectStatusImpl second(set.get(), false);
    ASSERT_TRUE(first.MoveFirst());
    ASSERT_TRUE(first.MoveNext());
    EXPECT_EQ(StatusSetTraits::Read(second), (Seen{LongName(2), 2}));
    const auto before = allocfail::ThreadAllocationCounts();
    first.Release();
    second.Release();
    EXPECT_EQ(allocfail::ThreadAllocationCounts().deallocations, before.deallocations);
    EXPECT_EQ(StatusSetTraits::Read(first), (Seen{LongName(2), 2}));
}

TEST(RecordValues, FreshRecordsAreUnset) {
    const RecordView record;
    EXPECT_EQ(record.status, -1);
    EXPECT_TRUE(record.connectName.empty());
    EXPECT_TRUE(record.deviceName.empty());
    EXPECT_TRUE(record.connectTypeName.empty());
}

}  // namespace
