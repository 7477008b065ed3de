// GetSourceDesc and GetSourceData as a host sees them: the exact bytes of the
// record, the values, and indexes that name no source.
#include <gtest/gtest.h>

#include <ostream>

#include <climits>
#include <cstring>
#include <string>

#include "support/hwtest.h"

namespace {

// Loads the module over a test block holding one temperature, one voltage and one fan, then calls
// its two exports through Describe and Value. Descriptors land in a Record prefilled with 0xCC, so
// the tests can tell bytes that were written from bytes left alone. Readings go into the block
// with SetReading and come back through Value, which gives 0 until a Describe has succeeded.
constexpr unsigned char Fill = 0xCC;

// A host record with room behind it, so that a write past byte 81 shows.
struct Record {
    unsigned char bytes[128];
    Record() { std::memset(bytes, Fill, sizeof bytes); }
    SourceDesc* desc() { return reinterpret_cast<SourceDesc*>(bytes); }
    // Copies the bytes out instead of casting the pointer, so any offset works whatever its
    // alignment.
    float FloatAt(std::size_t offset) const {
        float f;
        std::memcpy(&f, bytes + offset, 4);
        return f;
    }
    std::uint16_t WordAt(std::size_t offset) const {
        std::uint16_t w;
        std::memcpy(&w, bytes + offset, 2);
        return w;
    }
    // The range is half-open: from is checked, to is not. ExpectUntouched(8, 36) ends just before
    // the unit text.
    void ExpectUntouched(std::size_t from, std::size_t to) const {
        for (std::size_t i = from; i < to; ++i) {
            EXPECT_EQ(bytes[i], Fill) << "byte " << i << " was written";
        }
    }
};

class Exports : public ::testing::Test {
protected:
    void SetUp() override {
        block.SetCounts(1, 1, 1);  // index 0 temperature, 1 voltage, 2 fan
        module.WriteConfig("[TEMPS]\nTemp0=CPU\n");
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
        // module that did not load.
        ASSERT_TRUE(module.Load());
    }
    TestBlock block;
    ModuleUnderTest module;
};

TEST_F(Exports, DescriptorWritesOnlyItsFieldsUpToEachTerminator) {
    Record r;
    ASSERT_EQ(module.Describe(0, r.desc()), 1);
    r.ExpectUntouched(0, 4);
    // The length of 4 takes in the terminating zero, so the name fills bytes 4 to 7 and the fill
    // must resume at 8.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.bytes + 4), 4), std::string("CPU", 4));
    r.ExpectUntouched(8, 36);
    // The literal is split because "\xB0C" would be read as one hex escape.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.bytes + 36), 3), std::string("\xB0" "C", 3));
    r.ExpectUntouched(39, 68);
    EXPECT_EQ(Bits(r.FloatAt(68)), Bits(90.0f)) << "upper limit first";
    EXPECT_EQ(Bits(r.FloatAt(72)), Bits(-50.0f));
    EXPECT_EQ(Bits(r.FloatAt(76)), Bits(10.0f));
    EXPECT_EQ(r.WordAt(80), 32);
    r.ExpectUntouched(82, sizeof r.bytes);
}

TEST_F(Exports, DescriptorUnitsOfEachKind) {
    Record volt, fan;
    ASSERT_EQ(module.Describe(1, volt.desc()), 1);
    ASSERT_EQ(module.Describe(2, fan.desc()), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(volt.bytes + 36), 2), std::string("V", 2));
    volt.ExpectUntouched(38, 68);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fan.bytes + 36), 4), std::string("RPM", 4));
    fan.ExpectUntouched(40, 68);
    EXPECT_EQ(Bits(volt.FloatAt(68)), Bits(15.0f));
    EXPECT_EQ(Bits(fan.FloatAt(72)), Bits(1500.0f));
}

TEST_F(Exports, DescriptorIsTheSameAtEveryCall) {
    Record first, second;
    ASSERT_EQ(module.Describe(0, first.desc()), 1);
    // The name and the limit change after the first call, yet the second record must match in all
    // 128 bytes: the descriptor does not follow later edits of the file.
    module.WriteConfig("[TEMPS]\nTemp0=changed\nMAX_LIMIT=1\n");
    ASSERT_EQ(module.Describe(0, second.desc()), 1);
    EXPECT_EQ(std::memcmp(first.bytes, second.bytes, sizeof first.bytes), 0);
}

struct ReadingCase {
    Kind kind;
    std::int32_t stored;
    double expected;
};

void PrintTo(const ReadingCase& c, std::ostream* os) {
    *os << (c.kind == Kind::Temperature ? "temperature " : c.kind == Kind::Voltage ? "voltage " : "fan ")
        << c.stored;
}

// Inherits the SetUp of Exports, so each case gets a freshly loaded module.
class Readings : public Exports, public ::testing::WithParamInterface<ReadingCase> {};

TEST_P(Readings, AreTheStoredValueOverTheKindsDivisor) {
    const ReadingCase c = GetParam();
    const std::int32_t index = c.kind == Kind::Temperature ? 0 : c.kind == Kind::Voltage ? 1 : 2;
    SourceDesc d{};
    // Needed before Value, which would otherwise return 0 whatever is stored.
    ASSERT_EQ(module.Describe(index, &d), 1);
    block.SetReading(c.kind, 0, c.stored);
    EXPECT_EQ(module.Value(index), c.expected) << "stored " << c.stored;
}

// Temperatures and voltages are divided by 100, fans by 1: -275 gives -2.75, while 2400 stays
// 2400. The INT_MAX and INT_MIN rows cover both ends of the stored range.
INSTANTIATE_TEST_SUITE_P(
    Values, Readings,
    ::testing::Values(ReadingCase{Kind::Temperature, 4550, 45.5},
                      ReadingCase{Kind::Temperature, 4555, 4555 / 100.0},
                      ReadingCase{Kind::Temperature, -275, -2.75},
                      ReadingCase{Kind::Voltage, -1200, -12.0},
                      ReadingCase{Kind::Voltage, 1234, 1234 / 100.0},
                      ReadingCase{Kind::Fan, 0, 0.0}, ReadingCase{Kind::Fan, 2400, 2400.0},
                      ReadingCase{Kind::Fan, -1, -1.0},
                      ReadingCase{Kind::Temperature, INT_MAX, INT_MAX / 100.0},
                      ReadingCase{Kind::Voltage, INT_MIN, INT_MIN / 100.0}));

TEST_F(Exports, ValuesFollowTheProducerAtEveryCall) {
    SourceDesc d{};
    ASSERT_EQ(module.Describe(0, &d), 1);
    // One Describe serves all three readings, so a value cached at that call would fail on the
    // second pass.
    for (std::int32_t stored : {100, 200, -300}) {
        block.SetReading(Kind::Temperature, 0, stored);
        EXPECT_EQ(module.Value(0), stored / 100.0);
    }
}

TEST(ExportsBeforeDescribing, ValueIsZeroUntilTheCatalogueIsBuilt) {
    TestBlock block;
    block.SetCounts(1, 0, 0);
    block.SetReading(Kind::Temperature, 0, 4550);
    ModuleUnderTest module;
    ASSERT_TRUE(module.Load());
    EXPECT_EQ(module.Value(0), 0.0);
    SourceDesc d{};
    ASSERT_EQ(module.Describe(0, &d), 1);
    EXPECT_EQ(module.Value(0), 45.5);
}

TEST_F(Exports, IndexesOutsideTheCatalogueWriteAndReadNothing) {
    // With three sources the valid indexes are 0 to 2, so 3 is the first one past the end.
    for (std::int32_t index : {-1, 3, 4, 96, INT_MIN, INT_MAX}) {
        Record r;
        EXPECT_EQ(module.Describe(index, r.desc()), 0) << "index " << index;
        r.ExpectUntouched(0, sizeof r.bytes);
        EXPECT_EQ(module.Value(index), 0.0) << "index " << index;
    }
    // Index 0 is valid, so the null pointer alone causes the refusal.
    EXPECT_EQ(module.Describe(0, nullptr), 0);
}

}  // namespace
