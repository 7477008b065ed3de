// The catalogue itself, without a DLL or a shared block: a block in the
// test's own memory and a reader of a file the test writes, so that what each
// entry refers to can be seen directly.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <fstream>
#include <string>

#include "catalog/module_config.h"
#include "catalog/source_catalog.h"
#include "support/module_under_test.h"

using hwsensors::ModuleConfig;
using hwsensors::SensorBlock;
using hwsensors::SourceCatalog;

namespace {

// Entries in catalog_ hold pointers into block_, so both live in the fixture, with block_ declared
// first and therefore destroyed last.
class CatalogUnit : public ::testing::Test {
protected:
    // The process id in the name keeps test processes running at the same time from overwriting
    // each other's file.
    CatalogUnit() : path_(hwtest::ExecutableFolder() + "catalog-unit-" + std::to_string(GetCurrentProcessId()) + ".cfg") {
        std::memset(&block_, 0, sizeof block_);
    }
    ~CatalogUnit() override { DeleteFileA(path_.c_str()); }

    void Build(const std::string& config) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the reader opens the file.
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << config;
        const std::wstring wide(path_.begin(), path_.end());
        catalog_.EnsureBuilt(block_, [&] { return ModuleConfig(wide.c_str()); });
    }

    SensorBlock block_;
    SourceCatalog catalog_{};
    std::string path_;
};

TEST_F(CatalogUnit, EntriesPointAtTheirSlotsInTheBlock) {
    block_.tempCount = 2;
    block_.fanCount = 1;
    block_.voltCount = 3;
    Build("[VOLTS]\nVIN2=rail\n");
    ASSERT_EQ(catalog_.Size(), 6);
    // Catalogue order is temperatures, voltages, fans, unlike the counts set above: with 2, 3 and
    // 1 sources, index 4 is volts[2] and index 5 is fans[0].
    const volatile hwsensors::UnalignedInt32* expected[] = {&block_.temps[0], &block_.temps[1], &block_.volts[0],
                                                            &block_.volts[1], &block_.volts[2], &block_.fans[0]};
    for (std::int32_t i = 0; i < 6; ++i) {
        // Compares addresses, not readings: every slot holds zero here, so equal values would
        // prove nothing.
        EXPECT_EQ(catalog_.At(i).reading, expected[i]) << i;
    }
    EXPECT_STREQ(catalog_.At(4).name, "rail");
    EXPECT_EQ(catalog_.At(5).divisor, 1);
    EXPECT_STREQ(catalog_.At(5).unit, "RPM");
}

TEST_F(CatalogUnit, ReadsTheFileOnlyWhenItBuilds) {
    block_.tempCount = 1;
    int made = 0;
    const std::wstring wide(path_.begin(), path_.end());
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << "[TEMPS]\nTemp0=first\n";
    auto reader = [&] {
        ++made;
        return ModuleConfig(wide.c_str());
    };
    catalog_.EnsureBuilt(block_, reader);
    catalog_.EnsureBuilt(block_, reader);
    EXPECT_EQ(made, 1) << "a built catalogue makes no reader";
    EXPECT_STREQ(catalog_.At(0).name, "first");
    // Without this the catalogue would still count as built, and the zero count below would not be
    // looked at.
    catalog_.Clear();
    block_.tempCount = 0;
    catalog_.EnsureBuilt(block_, reader);
    catalog_.EnsureBuilt(block_, reader);
    // One build before Clear plus two empty ones after it.
    EXPECT_EQ(made, 3) << "while the block has no sensors, every call builds again";
    EXPECT_EQ(catalog_.Size(), 0);
}

TEST_F(CatalogUnit, CountsBeyondTheSlotsStayInsideTheBlock) {
    // Counts of 65535 and 33 are both cut to 32, and 32 is kept, giving 3 * 32 = 96 entries.
    block_.tempCount = 65535;
    block_.fanCount = 33;
    block_.voltCount = 32;
    Build("");
    ASSERT_EQ(catalog_.Size(), 96);
    EXPECT_EQ(catalog_.At(31).reading, &block_.temps[31]);
    // Fans start at 64, after 32 temperatures and 32 voltages, so 95 is slot 31.
    EXPECT_EQ(catalog_.At(95).reading, &block_.fans[31]);
    EXPECT_FALSE(catalog_.Contains(96));
    EXPECT_FALSE(catalog_.Contains(-1));
}

}  // namespace
