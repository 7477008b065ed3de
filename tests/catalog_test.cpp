// The numbered catalogue: its order, what each entry refers to in the block,
// and when it is built.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/module_under_test.h"
#include "support/test_block.h"

using hwtest::Bits;
using hwtest::Kind;
using hwtest::ModuleUnderTest;
using hwtest::TestBlock;

namespace {

class Catalog : public ::testing::Test {
protected:
    // Every slot of every kind holds a value that tells where it came from,
    // so a wrong slot or kind shows in the value.
    void SetUp() override {
        for (int slot = 0; slot < 32; ++slot) {
            block.SetReading(Kind::Temperature, slot, 10000 + 100 * slot);
            block.SetReading(Kind::Voltage, slot, 20000 + 100 * slot);
            block.SetReading(Kind::Fan, slot, 30000 + slot);
        }
    }

    TestBlock block;
    ModuleUnderTest module;
};

std::string UnitBytes(const SourceDesc& d) { return std::string(d.unit, std::strlen(d.unit) + 1); }

TEST_F(Catalog, OrdersTemperaturesThenVoltagesThenFansEachBySlot) {
    block.SetCounts(2, 1, 3);  // block order: temperatures, fans, voltages
    ASSERT_TRUE(module.Load());
    ASSERT_EQ(module.Count(), 6);
    struct Expected {
        const char* name;
        std::string unit;
        double value;
    };
    const Expected want[] = {
        {"Temp0", std::string("\xB0" "C", 3), 100.0}, {"Temp1", std::string("\xB0" "C", 3), 101.0},
        {"VIN0", std::string("V", 2), 200.0},         {"VIN1", std::string("V", 2), 201.0},
        {"VIN2", std::string("V", 2), 202.0},         {"FAN0", std::string("RPM", 4), 30000.0},
    };
    for (std::int32_t i = 0; i < 6; ++i) {
        const SourceDesc d = module.Describe(i);
        EXPECT_STREQ(d.name, want[i].name) << "index " << i;
        EXPECT_EQ(UnitBytes(d), want[i].unit) << "index " << i;
        EXPECT_DOUBLE_EQ(module.Value(i), want[i].value) << "index " << i;
    }
    SourceDesc past{};
    EXPECT_EQ(module.Describe(6, &past), 0);
}

TEST_F(Catalog, TakesAtMost32SourcesOfAKind) {
    block.SetCounts(40, 0, 1);
    ASSERT_TRUE(module.Load());
    ASSERT_EQ(module.Count(), 33);
    EXPECT_STREQ(module.Describe(31).name, "Temp31");
    EXPECT_DOUBLE_EQ(module.Value(31), 131.0);
    EXPECT_STREQ(module.Describe(32).name, "VIN0");
    EXPECT_DOUBLE_EQ(module.Value(32), 200.0);
    SourceDesc d{};
    EXPECT_EQ(module.Describe(33, &d), 0);
}

TEST_F(Catalog, FullBlockUsesTheLastSlotOfEveryKind) {
    block.SetCounts(32, 32, 32);
    block.SetReading(Kind::Fan, 31, -1);  // the block's last four bytes
    ASSERT_TRUE(module.Load());
    ASSERT_EQ(module.Count(), 96);
    EXPECT_STREQ(module.Describe(95).name, "FAN31");
    EXPECT_DOUBLE_EQ(module.Value(31), 131.0);
    EXPECT_DOUBLE_EQ(module.Value(63), 231.0);
    EXPECT_DOUBLE_EQ(module.Value(95), -1.0);
}

TEST_F(Catalog, SharesEachKindsLimitsAcrossItsSourcesOnly) {
    block.SetCounts(2, 2, 2);
    module.WriteConfig("[VOLTS]\nGRID_DIM=0.25\n");
    ASSERT_TRUE(module.Load());
    for (std::int32_t i = 0; i < 6; ++i) {
        const float want = (i == 2 || i == 3) ? 0.25f : (i < 2 ? 10.0f : 100.0f);
        EXPECT_EQ(Bits(module.Describe(i).gridDim), Bits(want)) << "index " << i;
    }
}

TEST_F(Catalog, StaysEmptyWhileTheBlockHasNoSensorsThenBuilds) {
    block.SetCounts(0, 0, 0);
    ASSERT_TRUE(module.Load());
    EXPECT_EQ(module.Count(), 0);
    SourceDesc d{};
    EXPECT_EQ(module.Describe(0, &d), 0);
    EXPECT_EQ(module.Value(0), 0.0);

    // An empty build reads the file again next time.
    module.WriteConfig("[FANS]\nFAN0=Pump\n");
    block.SetCounts(0, 1, 0);
    EXPECT_EQ(module.Count(), 1);
    EXPECT_STREQ(module.Describe(0).name, "Pump");
    EXPECT_DOUBLE_EQ(module.Value(0), 30000.0);
}

TEST_F(Catalog, KeepsItsEntriesWhenTheCountsChangeLater) {
    block.SetCounts(2, 0, 1);
    ASSERT_TRUE(module.Load());
    ASSERT_STREQ(module.Describe(0).name, "Temp0");

    block.SetCounts(5, 1, 0);
    EXPECT_EQ(module.Count(), 6) << "the count follows the producer";
    EXPECT_STREQ(module.Describe(2).name, "VIN0") << "the catalogue does not";
    EXPECT_DOUBLE_EQ(module.Value(2), 200.0);
    SourceDesc d{};
    EXPECT_EQ(module.Describe(3, &d), 0);

    block.SetCounts(0, 0, 0);
    EXPECT_EQ(module.Count(), 0);
    EXPECT_STREQ(module.Describe(1).name, "Temp1");
    EXPECT_DOUBLE_EQ(module.Value(1), 101.0);
}

TEST_F(Catalog, IsBuiltAfreshForEachLoad) {
    block.SetCounts(1, 0, 0);
    ASSERT_TRUE(module.Load());
    ASSERT_STREQ(module.Describe(0).name, "Temp0");
    module.Unload();

    block.SetCounts(0, 0, 2);
    ASSERT_TRUE(module.Load());
    EXPECT_STREQ(module.Describe(0).name, "VIN0");
    EXPECT_DOUBLE_EQ(module.Value(1), 201.0);
}

}  // namespace
