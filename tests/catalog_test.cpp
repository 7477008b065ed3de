// The numbered catalogue: its order, what each entry refers to in the block,
// and when it is built.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/hwtest.h"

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

// Calls that overlap a first build, from host threads. The catalogue below
// has a configuration file with every limit and all 96 names, so that a
// build takes long enough to be overlapped.
class CatalogThreads : public Catalog {
protected:
    void SetUp() override {
        Catalog::SetUp();
        std::string text;
        for (int k = 0; k < 3; ++k) {
            text += std::string("[") + Sections[k] + "]\nMIN_LIMIT=-1\nMAX_LIMIT=1\nGRID_DIM=0.5\n";
            for (int slot = 0; slot < 32; ++slot) {
                text += Prefixes[k] + std::to_string(slot) + "=" + ExpectedName(32 * k + slot) + "\n";
            }
        }
        module.WriteConfig(text);
    }

    static std::string ExpectedName(int index) { return "Sensor " + std::to_string(index); }
    // Readings as the fixture stores them, in catalogue order.
    static double ExpectedValue(int index) {
        const int slot = index % 32;
        switch (index / 32) {
        case 0: return (10000 + 100 * slot) / 100.0;
        case 1: return (20000 + 100 * slot) / 100.0;
        default: return 30000 + slot;
        }
    }

    // Records the first fault seen on any thread; gtest's assertions are not
    // thread-safe here.
    void Fault(const std::string& what) {
        std::lock_guard<std::mutex> lock(faultLock);
        if (fault.empty()) {
            fault = what;
        }
    }
    // A descriptor is either untouched (0) or whole and right (1).
    void CheckDescribe(int index) {
        SourceDesc d;
        std::memset(&d, 0x5A, sizeof d);
        const std::int32_t result = module.Describe(index, &d);
        if (result == 0) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(&d);
            for (std::size_t b = 0; b < sizeof d; ++b) {
                if (bytes[b] != 0x5A) {
                    Fault("index " + std::to_string(index) + ": 0 but the record was written");
                    return;
                }
            }
        } else if (result != 1 || std::string(d.name) != ExpectedName(index) || d.minLimit != -1.0f ||
                   d.maxLimit != 1.0f || d.gridDim != 0.5f) {
            Fault("index " + std::to_string(index) + ": result " + std::to_string(result) + ", name '" +
                  std::string(d.name, strnlen(d.name, sizeof d.name)) + "'");
        }
    }
    void ExpectTheWholeCatalogue() {
        SourceDesc d{};
        for (int i = 0; i < 96; ++i) {
            ASSERT_EQ(module.Describe(i, &d), 1) << i;
            ASSERT_EQ(std::string(d.name), ExpectedName(i));
            ASSERT_EQ(module.Value(i), ExpectedValue(i)) << i;
        }
        EXPECT_EQ(module.Describe(96, &d), 0) << "the catalogue grew past its sources";
        EXPECT_EQ(module.Value(96), 0.0);
    }

    static constexpr const char* Sections[] = {"TEMPS", "VOLTS", "FANS"};
    static constexpr const char* Prefixes[] = {"Temp", "VIN", "FAN"};
    std::mutex faultLock;
    std::string fault;
};

// A monitor publishes no sensors for a moment after it starts; a host that
// loaded early then describes from several threads at once. Every one of
// those calls finds the catalogue empty and would build it.
TEST_F(CatalogThreads, OverlappingBuildsAfterAnEmptyOneMakeOneCatalogue) {
    constexpr int Threads = 8;
    for (int round = 0; round < 60 && fault.empty() && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        block.SetCounts(0, 0, 0);
        ASSERT_TRUE(module.Load());
        SourceDesc d{};
        ASSERT_EQ(module.Describe(0, &d), 0);
        block.SetCounts(32, 32, 32);

        HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t) {
            threads.emplace_back([&, t] {
                ++ready;
                WaitForSingleObject(go, INFINITE);
                CheckDescribe(t);
            });
        }
        while (ready.load() < Threads) {
            std::this_thread::yield();
        }
        SetEvent(go);
        for (auto& thread : threads) {
            thread.join();
        }
        CloseHandle(go);
        ExpectTheWholeCatalogue();
        module.Unload();
    }
    EXPECT_EQ(fault, "");
}

// Readers of values run before, during and after the first build, which
// threads that describe start all at once: every value is 0.0 (no catalogue
// yet) or the published one, every description nothing or all of it.
TEST_F(CatalogThreads, CallsDuringTheFirstBuildSeeNoCatalogueOrTheWholeOne) {
    constexpr int Readers = 4, Describers = 4;
    block.SetCounts(32, 32, 32);
    for (int round = 0; round < 20 && fault.empty() && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(module.Load());
        HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::atomic<int> reading{0}, sawWhole{0}, ready{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < Readers; ++t) {
            threads.emplace_back([&, t] {
                bool counted = false, whole = false;
                for (int i = t; !stop.load(); i = (i + 7) % 96) {
                    const double v = module.Value(i);
                    if (v != 0.0 && v != ExpectedValue(i)) {
                        Fault("value " + std::to_string(i) + " was " + std::to_string(v));
                    }
                    if (!counted) {
                        counted = true;
                        ++reading;
                    }
                    if (!whole && v != 0.0) {
                        whole = true;
                        ++sawWhole;
                    }
                }
            });
        }
        for (int t = 0; t < Describers; ++t) {
            threads.emplace_back([&, t] {
                ++ready;
                WaitForSingleObject(go, INFINITE);
                for (int n = 0; n < 200; ++n) {
                    CheckDescribe((t * 29 + n * 13) % 96);
                }
            });
        }
        // The build starts only once every reader is reading, and the round
        // ends only once every reader has seen the built catalogue.
        while (reading.load() < Readers || ready.load() < Describers) {
            std::this_thread::yield();
        }
        SetEvent(go);
        while (sawWhole.load() < Readers) {
            std::this_thread::yield();
        }
        stop = true;
        for (auto& thread : threads) {
            thread.join();
        }
        CloseHandle(go);
        ExpectTheWholeCatalogue();
        module.Unload();
    }
    EXPECT_EQ(fault, "");
}

}  // namespace
