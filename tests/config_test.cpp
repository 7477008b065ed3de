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

#include "catalog/module_config.h"
#include "support/hwtest.h"

namespace {

// Two sensors of each kind: indexes 0-1 temperatures, 2-3 voltages, 4-5 fans.
class Config : public ::testing::Test {
protected:
    // The third count is the voltages: the test that passes 0, 0, 13 reads its names from VIN
    // keys. With 2, 2, 2 the order of the arguments does not show, so look there before changing
    // one of them.
    void SetUp() override { block.SetCounts(2, 2, 2); }

    // Compares through Bits, without the tolerance of EXPECT_FLOAT_EQ, so a limit that is one
    // rounding step off fails. The plain value is added to the message because the bits alone are
    // hard to read.
    void ExpectLimits(std::int32_t index, float min, float max, float grid) {
        const SourceDesc d = module.Describe(index);
        EXPECT_EQ(Bits(d.minLimit), Bits(min)) << "index " << index << " min " << d.minLimit;
        EXPECT_EQ(Bits(d.maxLimit), Bits(max)) << "index " << index << " max " << d.maxLimit;
        EXPECT_EQ(Bits(d.gridDim), Bits(grid)) << "index " << index << " grid " << d.gridDim;
    }

    // Returns a std::string because the SourceDesc is a temporary that ends with this statement; a
    // pointer into its name would dangle. It also makes EXPECT_EQ compare text rather than
    // addresses.
    std::string NameOf(std::int32_t index) { return module.Describe(index).name; }

    // Members are destroyed in reverse order, so the module goes first while the block still
    // exists. Keep the block declared ahead of it.
    TestBlock block;
    ModuleUnderTest module;
};

TEST_F(Config, WithoutAFileEveryValueHasItsDefault) {
    ASSERT_TRUE(module.Load());
    ExpectLimits(0, -50.0f, 90.0f, 10.0f);
    ExpectLimits(1, -50.0f, 90.0f, 10.0f);
    ExpectLimits(2, -15.0f, 15.0f, 2.5f);
    ExpectLimits(4, 1500.0f, 4500.0f, 100.0f);
    // A default name is the key of the sensor's slot, and slots start again at 0 in each kind:
    // index 3 is the second voltage, so VIN1, and index 5 is FAN1.
    const char* names[] = {"Temp0", "Temp1", "VIN0", "VIN1", "FAN0", "FAN1"};
    for (std::int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(NameOf(i), names[i]);
    }
}

TEST_F(Config, TheShippedSampleChangesNothing) {
    std::vector<SourceDesc> defaults;
    ASSERT_TRUE(module.Load());
    // The baseline comes from the module itself with no file present, so this test holds no second
    // copy of the default numbers.
    for (std::int32_t i = 0; i < 6; ++i) {
        defaults.push_back(module.Describe(i));
    }
    // The file is read when the module is loaded, so it has to be unloaded before the sample is
    // put in place; otherwise the second round would compare the defaults with themselves.
    module.Unload();
    ASSERT_TRUE(CopyFileA((hwtest::ExecutableFolder() + "hwsensors.sample.cfg").c_str(),
                          module.ConfigPath().c_str(), FALSE));
    ASSERT_TRUE(module.Load());
    for (std::int32_t i = 0; i < 6; ++i) {
        const SourceDesc d = module.Describe(i);
        // Compares every byte of the descriptor, also those behind the name's terminating NUL,
        // which a comparison of strings would pass over.
        EXPECT_EQ(std::memcmp(&d, &defaults[static_cast<std::size_t>(i)], sizeof d), 0) << "index " << i;
    }
}

TEST_F(Config, IsTheModulesOwnNameWithTheExtensionCfg) {
    ModuleUnderTest renamed("sample.dll");
    // Both files exist and give Temp0 a different text, so the name that comes back tells which of
    // them was read.
    renamed.WriteConfig("[TEMPS]\nTemp0=from sample.cfg\n");
    module.WriteConfig("[TEMPS]\nTemp0=from hwsensors.cfg\n");
    ASSERT_TRUE(renamed.Load());
    EXPECT_EQ(std::string(renamed.Describe(0).name), "from sample.cfg");
}

TEST_F(Config, SetsLimitsPerKindAndNamesPerSlot) {
    // The section and key names vary in case on purpose: [temps] and Max_Limit must work like
    // [TEMPS] and MAX_LIMIT. [FANS] sets a name but no limit, so its limits must stay at their
    // defaults.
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
    // A limit belongs to the kind, not to one sensor: the single GRID_DIM=0.5 under [VOLTS]
    // reaches both index 2 and index 3, while their MIN_LIMIT and MAX_LIMIT, absent from the file,
    // stay at -15 and 15.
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
    // The text after the '=' exactly as the file has it; it may be empty.
    const char* value;
    float expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the parameter with it, so a failed
// case shows the text it was reading.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.value << '"'; }

class ConfigNumber : public Config, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(ConfigNumber, IsReadAsTheLongestDecimalPrefix) {
    // The default here is 15, which none of the expected numbers equals, so a value that was
    // ignored cannot pass for one that was read.
    module.WriteConfig(std::string("[VOLTS]\nMAX_LIMIT=") + GetParam().value + "\n");
    ASSERT_TRUE(module.Load());
    const SourceDesc d = module.Describe(2);
    EXPECT_EQ(Bits(d.maxLimit), Bits(GetParam().expected))
        << '"' << GetParam().value << "\" gave " << d.maxLimit;
    // The module hands limits on as they are read: with -40 the maximum lies below this minimum of
    // -15, and neither of them is changed.
    EXPECT_EQ(Bits(d.minLimit), Bits(-15.0f)) << "other keys keep their defaults";
}

// Reading stops at the first character that does not continue the number: "2,5" gives 2 and "90
// deg" gives 90, and with no digits at all the result is 0, not the default. 16777217 is 2^24 + 1,
// which a float cannot hold, and rounds to 16777216. 1e39 is above the largest float, about
// 3.4e38, and becomes infinity; 1e-50 is below the smallest and becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Values, ConfigNumber,
    ::testing::Values(NumberCase{"2,5", 2.0f}, NumberCase{"", 0.0f}, NumberCase{"-40", -40.0f},
                      NumberCase{"1e2", 100.0f}, NumberCase{"abc", 0.0f},
                      NumberCase{"90 deg", 90.0f}, NumberCase{"0.1", 0.1f},
                      NumberCase{"16777217", 16777216.0f}, NumberCase{"1e39", INFINITY},
                      NumberCase{"-3.4028235e38", -3.4028235e38f}, NumberCase{"1e-50", 0.0f}));

// Puts the C locale back however the test ends, so that a failure cannot
// leave a German decimal comma to the tests after it.
struct CLocaleAtExit {
    ~CLocaleAtExit() { std::setlocale(LC_ALL, "C"); }
};

TEST_F(Config, NumbersIgnoreTheHostsLocale) {
    // Declared before the locale is changed, so the early return of the skip below and of each
    // ASSERT restores it too.
    const CLocaleAtExit restore;
    // The second spelling is tried only when the first is refused; a null result leaves the locale
    // as it was.
    if (std::setlocale(LC_ALL, "German") == nullptr && std::setlocale(LC_ALL, "de-DE") == nullptr) {
        GTEST_SKIP() << "no German locale on this system";
    }
    // With a decimal comma in force atof stops at the '.' and gives 2. If it gave 2.5, the German
    // locale would not have taken hold and the rest would prove nothing.
    ASSERT_EQ(std::atof("2.5"), 2.0) << "the host's locale must reach the shared C library";
    module.WriteConfig("[VOLTS]\nGRID_DIM=2.5\nMAX_LIMIT=12.75\n");
    ASSERT_TRUE(module.Load());
    // 2.5 is also the default grid, so it shows only that the value was not cut to 2. That the
    // file was read at all is shown by 12.75, since the default maximum is 15.
    ExpectLimits(2, -15.0f, 12.75f, 2.5f);
}

TEST_F(Config, EmptyValuesAreEmptyNotDefaults) {
    // A key with nothing after its '=' counts as given: the grid becomes 0 instead of 10 and the
    // name becomes empty. Temp1 has no line at all and so keeps its default.
    module.WriteConfig("[TEMPS]\nGRID_DIM=\nTemp0=\n");
    ASSERT_TRUE(module.Load());
    ExpectLimits(0, -50.0f, 90.0f, 0.0f);
    EXPECT_EQ(NameOf(0), "");
    EXPECT_EQ(NameOf(1), "Temp1");
}

TEST_F(Config, NamesKeepAtMost31Characters) {
    // 31 is the longest name that stays whole and 32 the first that loses a character; 40 and 300
    // show that a much longer line is cut at the same place.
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
    // With voltages alone, the index of a source equals its slot number, so NameOf(12) is the name
    // for VIN12.
    block.SetCounts(0, 0, 13);
    // VIN12 stands ahead of VIN1, so a lookup that compared only the beginning of a key would give
    // slot 1 the name "last".
    module.WriteConfig("[VOLTS]\nVIN12=last\nVIN012=padded\nVIN1=first\n");
    ASSERT_TRUE(module.Load());
    EXPECT_EQ(NameOf(1), "first");
    EXPECT_EQ(NameOf(12), "last");
}

TEST_F(Config, IsReadOnceAtTheBuildAndAgainOnlyAfterReloading) {
    module.WriteConfig("[TEMPS]\nTemp0=before\nMAX_LIMIT=80\n");
    ASSERT_TRUE(module.Load());
    EXPECT_EQ(NameOf(0), "before");
    // Rewritten while the module is loaded: the name and the limit must both stay as they were
    // read, 80 and not 70.
    module.WriteConfig("[TEMPS]\nTemp0=after\nMAX_LIMIT=70\n");
    EXPECT_EQ(NameOf(0), "before");
    ExpectLimits(0, -50.0f, 80.0f, 10.0f);
    module.RemoveConfig();
    EXPECT_EQ(NameOf(0), "before");

    module.Unload();
    // The file was removed above, so it is written again, and before Load, which is when it is
    // read.
    module.WriteConfig("[TEMPS]\nTemp0=after\nMAX_LIMIT=70\n");
    ASSERT_TRUE(module.Load());
    EXPECT_EQ(NameOf(0), "after");
    ExpectLimits(0, -50.0f, 70.0f, 10.0f);
}

// Copies the built module into `folder` (wide, created here) with `config`
// beside it, loads it and returns the name of source 0; "" when it would not
// load. Removes everything again.
std::string FirstNameFromAModuleIn(const std::wstring& folder, const std::string& config, bool* loaded) {
    // Holds only the folders that this call made itself. CreateDirectoryW fails for one that
    // exists already, so the cleanup leaves those alone.
    std::vector<std::wstring> created;
    // Starting at 7 passes over the root of a "\\?\C:\" path, whose last backslash is at index 6.
    // `folder` must end in a backslash: the innermost folder is made only when one follows it, and
    // the file names are appended directly.
    for (std::size_t at = folder.find(L'\\', 7); at != std::wstring::npos; at = folder.find(L'\\', at + 1)) {
        const std::wstring part = folder.substr(0, at);
        if (CreateDirectoryW(part.c_str(), nullptr)) {
            created.push_back(part);
        }
    }
    const std::wstring path = folder + L"hwsensors.dll", cfg = folder + L"hwsensors.cfg";
    const std::string source = hwtest::BuiltModulePath();
    EXPECT_TRUE(CopyFileW(std::wstring(source.begin(), source.end()).c_str(), path.c_str(), FALSE));
    HANDLE file = CreateFileW(cfg.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, config.data(), static_cast<DWORD>(config.size()), &written, nullptr);
    // Opened with share mode 0, the file cannot be opened by anyone else until this handle is
    // closed, so it has to happen before the module is loaded.
    CloseHandle(file);

    std::string name;
    HMODULE module = LoadLibraryW(path.c_str());
    *loaded = module != nullptr;
    if (module != nullptr) {
        auto describe = reinterpret_cast<GetSourceDescFn>(reinterpret_cast<void*>(GetProcAddress(module, "GetSourceDesc")));
        SourceDesc d{};
        EXPECT_EQ(describe(0, &d), 1);
        name = d.name;
        // The file of a loaded module cannot be deleted, so it is freed before DeleteFileW.
        FreeLibrary(module);
    }
    DeleteFileW(path.c_str());
    DeleteFileW(cfg.c_str());
    // Innermost first, since RemoveDirectoryW removes only an empty folder.
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
        RemoveDirectoryW(it->c_str());
    }
    return name;
}

// Widens each char by itself, without a code page, so the folder's path has to be ASCII to come
// out unchanged.
std::wstring WideFolder(const std::string& ansiFolder) {
    return std::wstring(ansiFolder.begin(), ansiFolder.end());
}

TEST_F(Config, IsFoundInAFolderNamedOutsideTheAnsiCodePage) {
    // Greek and CJK, which Windows-1252 cannot spell: the ANSI form of this
    // path has "?" in it and names no file.
    const std::wstring folder = WideFolder(module.Folder()) + L"\u0391\u03b9\u03c3\u03b8\u03b7\u03c4\u03ae\u03c1\u03b5\u03c2 \u611f\u6e2c\u5668\\";
    bool loaded = false;
    EXPECT_EQ(FirstNameFromAModuleIn(folder, "[TEMPS]\nTemp0=found beside it\n", &loaded), "found beside it");
    EXPECT_TRUE(loaded);
}

TEST_F(Config, IsFoundBesideAModuleBeyondMaxPath) {
    // Folders deep enough that the module's path no longer fits MAX_PATH;
    // only the "\\?\" form of the wide functions reaches them.
    std::wstring folder = L"\\\\?\\" + WideFolder(module.Folder());
    // MAX_PATH is 260, so the loop runs until the folder has at least 284 characters, well past
    // the limit even without the four of "\\?\". Each part is 40 long because a single name has a
    // limit of its own, 255.
    while (folder.size() < MAX_PATH + 24) {
        folder += std::wstring(40, L'd') + L"\\";
    }
    bool loaded = false;
    const std::string name = FirstNameFromAModuleIn(folder, "[TEMPS]\nTemp0=found deep down\n", &loaded);
    // Not loading is told apart from loading with the wrong name: the first skips the test, the
    // second fails it below.
    if (!loaded) {
        GTEST_SKIP() << "this system does not load modules from paths beyond MAX_PATH";
    }
    EXPECT_EQ(name, "found deep down");
}

TEST_F(Config, Utf8NamesArriveInTheAnsiCodePageCutToWholeCharacters) {
    if (GetACP() != 1252) {
        GTEST_SKIP() << "the expected names are Windows-1252";
    }
    std::string e40;
    for (int i = 0; i < 40; ++i) {
        e40 += "\xC3\xA9";  // e-acute in UTF-8: two bytes, one in Windows-1252
    }
    // 40 times e-acute is 80 bytes in the file but 40 in Windows-1252, so the name is cut after
    // the conversion and keeps 31 characters. A cut at 31 bytes of UTF-8 would leave 15 and a
    // half.
    module.WriteConfig("[TEMPS]\nTemp0=Temp\xC3\xA9rature\nTemp1=" + e40 + "\n");
    ASSERT_TRUE(module.Load());
    EXPECT_EQ(NameOf(0), "Temp\xE9rature");
    EXPECT_EQ(NameOf(1), std::string(31, '\xE9'));
}

TEST_F(Config, AFolderOrUnreadableFileInItsPlaceMeansDefaults) {
    // A folder takes the file's name, so there is something at the path but nothing to read.
    ASSERT_TRUE(CreateDirectoryA(module.ConfigPath().c_str(), nullptr));
    ASSERT_TRUE(module.Load());
    ExpectLimits(0, -50.0f, 90.0f, 10.0f);
    EXPECT_EQ(NameOf(5), "FAN1");
    module.Unload();
    RemoveDirectoryA(module.ConfigPath().c_str());
}

// A file of `size` bytes, CR LF lines, whose very last line names Temp0.
std::string FileOfSize(std::size_t size) {
    const std::string tail = "[TEMPS]\r\nTemp0=at the very end\r\n";
    std::string file;
    // Each line added is 100 bytes: ';', 97 letters, CR LF. The loop leaves between 1 and 100
    // bytes for the last comment line.
    while (file.size() + 100 + tail.size() < size) {
        file += ";" + std::string(97, 'x') + "\r\n";
    }
    // The last comment line takes up the remainder, which must be at least the 3 bytes of ';' and
    // CR LF. For 1048576 bytes and the 32 of the tail, 44 are left: 41 letters and those 3.
    file += ";" + std::string(size - tail.size() - file.size() - 3, 'y') + "\r\n" + tail;
    return file;
}

// The module reads a file of up to 1 MiB, all of it; of a larger one it
// reads nothing (not its first megabyte): every value is its default.
struct CapCase {
    const char* name;
    std::size_t size;
    const char* sensorName;
};

void PrintTo(const CapCase& c, std::ostream* os) { *os << c.size << " bytes"; }

class ConfigCap : public Config, public ::testing::WithParamInterface<CapCase> {};

TEST_P(ConfigCap, AFileUpToItIsReadAndNothingOfALargerOne) {
    const CapCase& c = GetParam();
    const std::string file = FileOfSize(c.size);
    // The two cases differ by one byte, so a file of the wrong size would test the wrong side of
    // the cap.
    ASSERT_EQ(file.size(), c.size);
    module.WriteConfig(file);
    ASSERT_TRUE(module.Load());
    EXPECT_EQ(NameOf(0), c.sensorName) << c.size << " bytes";
    ExpectLimits(0, -50.0f, 90.0f, 10.0f);
    module.Unload();
}

// The lambda turns the case's name into the test's name, which may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, ConfigCap,
                         ::testing::Values(CapCase{"AtTheCap", hwsensors::MaxConfigFileBytes, "at the very end"},
                                           CapCase{"AByteOver", hwsensors::MaxConfigFileBytes + 1, "Temp0"}),
                         [](const ::testing::TestParamInfo<CapCase>& c) { return std::string(c.param.name); });

// --- the [Thresholds] section, which the module must pass over ---

// Every limit and name the module reports of a file with and without a
// [Thresholds] section of rule lines: lines without '=', and lines whose '='
// makes them look like the module's own keys (a name key, a limit), which a
// reader that lost track of its section would take.
struct ThresholdPlacement {
    const char* name;
    int where;            // 0 before the module's sections, 1 between them, 2 after
    const char* lineEnd;  // "\n" or "\r\n"
    bool bom;
};

class ConfigWithThresholds : public Config, public ::testing::WithParamInterface<ThresholdPlacement> {};

TEST_P(ConfigWithThresholds, ChangeNothingTheModuleReports) {
    const ThresholdPlacement& p = GetParam();
    // Each limit and name set here differs from its default, so a section that the module stopped
    // reading would show.
    const std::vector<std::string> temps = {"[TEMPS]", "MIN_LIMIT=-10", "MAX_LIMIT=110", "Temp1=CPU"};
    const std::vector<std::string> volts = {"[VOLTS]", "GRID_DIM=0.5", "VIN0=+12 V"};
    const std::vector<std::string> fans = {"[FANS]", "MAX_LIMIT=3000", "FAN1=Pump"};
    const std::vector<std::string> thresholds = {
        "[Thresholds]",
        "CPU>85 hold 10 margin 3",
        "FAN0<500",
        "; Temp0=commented",
        "Temp0=GPU>90",          // a name key of [TEMPS], if the section were lost
        "VIN1 = rail>=12.5",     // of [VOLTS], blanks around its '='
        "MIN_LIMIT=edge<1",      // a limit of every section
        "MAX_LIMIT>=5000",
        "GRID_DIM=",
        "FAN1=Fan<300 margin 50",
    };
    // The byte-order mark goes in once, at the very start, whichever section comes first.
    const auto join = [&](std::initializer_list<const std::vector<std::string>*> parts) {
        std::string text = p.bom ? "\xEF\xBB\xBF" : "";
        for (const auto* part : parts) {
            for (const std::string& line : *part) {
                text += line + p.lineEnd;
            }
        }
        return text;
    };
    module.WriteConfig(join({&temps, &volts, &fans}));
    ASSERT_TRUE(module.Load());
    std::vector<SourceDesc> without;
    for (std::int32_t i = 0; i < 6; ++i) {
        without.push_back(module.Describe(i));
    }
    module.Unload();
    // Guards the comparison below: if neither file were read, both rounds would give the defaults
    // and agree.
    EXPECT_EQ(std::string(without[1].name), "CPU") << "the file without the section is read";
    EXPECT_EQ(std::string(without[5].name), "Pump");
    EXPECT_EQ(without[4].maxLimit, 3000.0f);

    // The three sections keep their order and content; only the place of [Thresholds] changes, so
    // a difference in the result can come from nothing else.
    const std::string with = p.where == 0   ? join({&thresholds, &temps, &volts, &fans})
                             : p.where == 1 ? join({&temps, &thresholds, &volts, &fans})
                                            : join({&temps, &volts, &fans, &thresholds});
    module.WriteConfig(with);
    ASSERT_TRUE(module.Load());
    for (std::int32_t i = 0; i < 6; ++i) {
        const SourceDesc d = module.Describe(i);
        EXPECT_EQ(std::memcmp(&d, &without[static_cast<std::size_t>(i)], sizeof d), 0)
            << "index " << i << ": " << d.name << " " << d.minLimit << ".." << d.maxLimit << " / " << d.gridDim;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Thresholds, ConfigWithThresholds,
    ::testing::Values(ThresholdPlacement{"BeforeLF", 0, "\n", false}, ThresholdPlacement{"BetweenLF", 1, "\n", false},
                      ThresholdPlacement{"AfterLF", 2, "\n", false}, ThresholdPlacement{"BeforeCRLF", 0, "\r\n", false},
                      ThresholdPlacement{"BetweenCRLF", 1, "\r\n", false},
                      ThresholdPlacement{"AfterCRLF", 2, "\r\n", false},
                      ThresholdPlacement{"BeforeBOM", 0, "\r\n", true}, ThresholdPlacement{"BetweenBOM", 1, "\n", true},
                      ThresholdPlacement{"AfterBOM", 2, "\r\n", true}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
