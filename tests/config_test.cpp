// The configuration file beside the module: where it is looked for, its
// defaults, how its numbers and names are read, and when it is read.
#include <gtest/gtest.h>

#include <ostream>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/module_under_test.h"
#include "support/test_block.h"

using hwtest::Bits;
using hwtest::Kind;
using hwtest::ModuleUnderTest;
using hwtest::TestBlock;

namespace {

// Two sensors of each kind: indexes 0-1 temperatures, 2-3 voltages, 4-5 fans.
class Config : public ::testing::Test {
protected:
    void SetUp() override { block.SetCounts(2, 2, 2); }

    void ExpectLimits(std::int32_t index, float min, float max, float grid) {
        const SourceDesc d = module.Describe(index);
        EXPECT_EQ(Bits(d.minLimit), Bits(min)) << "index " << index << " min " << d.minLimit;
        EXPECT_EQ(Bits(d.maxLimit), Bits(max)) << "index " << index << " max " << d.maxLimit;
        EXPECT_EQ(Bits(d.gridDim), Bits(grid)) << "index " << index << " grid " << d.gridDim;
    }

    std::string NameOf(std::int32_t index) { return module.Describe(index).name; }

    TestBlock block;
    ModuleUnderTest module;
};

TEST_F(Config, WithoutAFileEveryValueHasItsDefault) {
    ASSERT_TRUE(module.Load());
    ExpectLimits(0, -50.0f, 90.0f, 10.0f);
    ExpectLimits(1, -50.0f, 90.0f, 10.0f);
    ExpectLimits(2, -15.0f, 15.0f, 2.5f);
    ExpectLimits(4, 1500.0f, 4500.0f, 100.0f);
    const char* names[] = {"Temp0", "Temp1", "VIN0", "VIN1", "FAN0", "FAN1"};
    for (std::int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(NameOf(i), names[i]);
    }
}

TEST_F(Config, TheShippedSampleChangesNothing) {
    std::vector<SourceDesc> defaults;
    ASSERT_TRUE(module.Load());
    for (std::int32_t i = 0; i < 6; ++i) {
        defaults.push_back(module.Describe(i));
    }
    module.Unload();
    ASSERT_TRUE(CopyFileA((hwtest::ExecutableFolder() + "hwsensors.sample.cfg").c_str(),
                          module.ConfigPath().c_str(), FALSE));
    ASSERT_TRUE(module.Load());
    for (std::int32_t i = 0; i < 6; ++i) {
        const SourceDesc d = module.Describe(i);
        EXPECT_EQ(std::memcmp(&d, &defaults[static_cast<std::size_t>(i)], sizeof d), 0) << "index " << i;
    }
}

TEST_F(Config, IsTheModulesOwnNameWithTheExtensionCfg) {
    ModuleUnderTest renamed("sample.dll");
    renamed.WriteConfig("[TEMPS]\nTemp0=from sample.cfg\n");
    module.WriteConfig("[TEMPS]\nTemp0=from hwsensors.cfg\n");
    ASSERT_TRUE(renamed.Load());
    EXPECT_EQ(std::string(renamed.Describe(0).name), "from sample.cfg");
}

TEST_F(Config, SetsLimitsPerKindAndNamesPerSlot) {
    module.WriteConfig(
        "; comment line\n"
        "[temps]\n"
        "min_limit=-10\nMax_Limit=110.5\nGRID_DIM=20\n"
        "Temp1=CPU\n"
        "[VOLTS]\n"
        "GRID_DIM=0.5\n"
        "VIN0=+12V rail\n"
        "[FANS]\n"
        "FAN1=Case fan\n");
    ASSERT_TRUE(module.Load());
    ExpectLimits(0, -10.0f, 110.5f, 20.0f);
    ExpectLimits(2, -15.0f, 15.0f, 0.5f);
    ExpectLimits(3, -15.0f, 15.0f, 0.5f);
    ExpectLimits(4, 1500.0f, 4500.0f, 100.0f);
    EXPECT_EQ(NameOf(0), "Temp0");
    EXPECT_EQ(NameOf(1), "CPU");
    EXPECT_EQ(NameOf(2), "+12V rail");
    EXPECT_EQ(NameOf(3), "VIN1");
    EXPECT_EQ(NameOf(4), "FAN0");
    EXPECT_EQ(NameOf(5), "Case fan");
}

struct NumberCase {
    const char* value;
    float expected;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.value << '"'; }

class ConfigNumber : public Config, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(ConfigNumber, IsReadAsTheLongestDecimalPrefix) {
    module.WriteConfig(std::string("[VOLTS]\nMAX_LIMIT=") + GetParam().value + "\n");
    ASSERT_TRUE(module.Load());
    const SourceDesc d = module.Describe(2);
    EXPECT_EQ(Bits(d.maxLimit), Bits(GetParam().expected))
        << '"' << GetParam().value << "\" gave " << d.maxLimit;
    EXPECT_EQ(Bits(d.minLimit), Bits(-15.0f)) << "other keys keep their defaults";
}

INSTANTIATE_TEST_SUITE_P(
    Values, ConfigNumber,
    ::testing::Values(NumberCase{"2,5", 2.0f}, NumberCase{"", 0.0f}, NumberCase{"-40", -40.0f},
                      NumberCase{"1e2", 100.0f}, NumberCase{"abc", 0.0f},
                      NumberCase{"90 deg", 90.0f}, NumberCase{"0.1", 0.1f},
                      NumberCase{"16777217", 16777216.0f}, NumberCase{"1e39", INFINITY},
                      NumberCase{"-3.4028235e38", -3.4028235e38f}, NumberCase{"1e-50", 0.0f}));

TEST_F(Config, NumbersIgnoreTheHostsLocale) {
    if (std::setlocale(LC_ALL, "German") == nullptr && std::setlocale(LC_ALL, "de-DE") == nullptr) {
        GTEST_SKIP() << "no German locale on this system";
    }
    ASSERT_EQ(std::atof("2.5"), 2.0) << "the host's locale must reach the shared C library";
    module.WriteConfig("[VOLTS]\nGRID_DIM=2.5\nMAX_LIMIT=12.75\n");
    ASSERT_TRUE(module.Load());
    ExpectLimits(2, -15.0f, 12.75f, 2.5f);
    std::setlocale(LC_ALL, "C");
}

TEST_F(Config, EmptyValuesAreEmptyNotDefaults) {
    module.WriteConfig("[TEMPS]\nGRID_DIM=\nTemp0=\n");
    ASSERT_TRUE(module.Load());
    ExpectLimits(0, -50.0f, 90.0f, 0.0f);
    EXPECT_EQ(NameOf(0), "");
    EXPECT_EQ(NameOf(1), "Temp1");
}

TEST_F(Config, NamesKeepAtMost31Characters) {
    const std::string n31(31, 'a'), n32(32, 'b'), n40(40, 'c');
    module.WriteConfig("[TEMPS]\nTemp0=" + n31 + "\nTemp1=" + n32 + "\n[VOLTS]\nVIN0=" + n40 +
                       "\nVIN1=" + std::string(300, 'd') + "\n");
    ASSERT_TRUE(module.Load());
    EXPECT_EQ(NameOf(0), n31);
    EXPECT_EQ(NameOf(1), n32.substr(0, 31));
    EXPECT_EQ(NameOf(2), n40.substr(0, 31));
    EXPECT_EQ(NameOf(3), std::string(31, 'd'));
}

TEST_F(Config, NameKeysUseTheSlotNumberInPlainDecimal) {
    block.SetCounts(0, 0, 13);
    module.WriteConfig("[VOLTS]\nVIN12=last\nVIN012=padded\nVIN1=first\n");
    ASSERT_TRUE(module.Load());
    EXPECT_EQ(NameOf(1), "first");
    EXPECT_EQ(NameOf(12), "last");
}

TEST_F(Config, IsReadOnceAtTheBuildAndAgainOnlyAfterReloading) {
    module.WriteConfig("[TEMPS]\nTemp0=before\nMAX_LIMIT=80\n");
    ASSERT_TRUE(module.Load());
    EXPECT_EQ(NameOf(0), "before");
    module.WriteConfig("[TEMPS]\nTemp0=after\nMAX_LIMIT=70\n");
    EXPECT_EQ(NameOf(0), "before");
    ExpectLimits(0, -50.0f, 80.0f, 10.0f);
    module.RemoveConfig();
    EXPECT_EQ(NameOf(0), "before");

    module.Unload();
    module.WriteConfig("[TEMPS]\nTemp0=after\nMAX_LIMIT=70\n");
    ASSERT_TRUE(module.Load());
    EXPECT_EQ(NameOf(0), "after");
    ExpectLimits(0, -50.0f, 70.0f, 10.0f);
}

TEST_F(Config, AModulePathTooLongToNameItsFileMeansDefaults) {
    // Folders deep enough that the module's path no longer fits MAX_PATH;
    // only the "\\?\" form of the wide functions reaches them.
    const std::string base = module.Folder();
    std::wstring folder = L"\\\\?\\" + std::wstring(base.begin(), base.end());
    std::vector<std::wstring> created;
    while (folder.size() < MAX_PATH + 24) {
        folder += std::wstring(40, L'd') + L"\\";
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        created.push_back(folder);
    }
    const std::wstring path = folder + L"hwsensors.dll", config = folder + L"hwsensors.cfg";
    const std::string source = module.ModulePath();
    ASSERT_TRUE(CopyFileW(std::wstring(source.begin(), source.end()).c_str(), path.c_str(), FALSE));
    HANDLE file = CreateFileW(config.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const char text[] = "[TEMPS]\nTemp0=unreachable\n";
    DWORD written = 0;
    WriteFile(file, text, sizeof text - 1, &written, nullptr);
    CloseHandle(file);

    HMODULE deep = LoadLibraryW(path.c_str());
    if (deep != nullptr) {
        auto describe = reinterpret_cast<GetSourceDescFn>(reinterpret_cast<void*>(GetProcAddress(deep, "GetSourceDesc")));
        SourceDesc d{};
        EXPECT_EQ(describe(0, &d), 1);
        EXPECT_STREQ(d.name, "Temp0") << "a cut path must never reach the profile reader";
        EXPECT_EQ(d.maxLimit, 90.0f);
        FreeLibrary(deep);
    }
    DeleteFileW(path.c_str());
    DeleteFileW(config.c_str());
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
        RemoveDirectoryW(it->c_str());
    }
    if (deep == nullptr) {
        GTEST_SKIP() << "this system does not load modules from paths beyond MAX_PATH";
    }
}

TEST_F(Config, AFolderOrUnreadableFileInItsPlaceMeansDefaults) {
    ASSERT_TRUE(CreateDirectoryA(module.ConfigPath().c_str(), nullptr));
    ASSERT_TRUE(module.Load());
    ExpectLimits(0, -50.0f, 90.0f, 10.0f);
    EXPECT_EQ(NameOf(5), "FAN1");
    module.Unload();
    RemoveDirectoryA(module.ConfigPath().c_str());
}

}  // namespace
