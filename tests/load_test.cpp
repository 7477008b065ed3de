// Loading and unloading the module against a real named block: when it loads,
// what it leaves behind, and the source count it answers.
#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <thread>
#include <vector>

#include "support/module_under_test.h"
#include "support/test_block.h"

using hwtest::BlockExists;
using hwtest::GuardEventExists;
using hwtest::Kind;
using hwtest::ModuleUnderTest;
using hwtest::TestBlock;

namespace {

struct CountCase {
    std::uint16_t temps, fans, volts;
    std::int32_t expected;
};

void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.temps << " temps, " << c.fans << " fans, " << c.volts << " volts";
}

class SourceCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(SourceCount, SumsTheThreeCountsEachCappedAtItsSlots) {
    const CountCase c = GetParam();
    TestBlock block;
    block.SetCounts(c.temps, c.fans, c.volts);
    ModuleUnderTest module;
    ASSERT_TRUE(module.Load());
    EXPECT_EQ(module.Count(), c.expected);
    EXPECT_EQ(module.Count(), c.expected) << "a second call with no update must agree";
}

INSTANTIATE_TEST_SUITE_P(
    Counts, SourceCount,
    ::testing::Values(CountCase{0, 0, 0, 0}, CountCase{6, 3, 7, 16}, CountCase{1, 0, 0, 1},
                      CountCase{0, 1, 0, 1}, CountCase{0, 0, 1, 1}, CountCase{32, 32, 32, 96},
                      CountCase{33, 0, 0, 32}, CountCase{0, 40, 2, 34}, CountCase{5, 0, 300, 37},
                      CountCase{65535, 65535, 65535, 96}));

TEST(SourceCount, FollowsTheProducerAtEveryCall) {
    TestBlock block;
    block.SetCounts(2, 1, 3);
    ModuleUnderTest module;
    ASSERT_TRUE(module.Load());
    EXPECT_EQ(module.Count(), 6);
    block.SetCounts(4, 0, 0);
    EXPECT_EQ(module.Count(), 4);
}

TEST(Load, IsRefusedWithoutAProducerAndAcceptedOnceOneAppears) {
    ASSERT_FALSE(BlockExists());
    ModuleUnderTest module;
    EXPECT_FALSE(module.Load());
    EXPECT_FALSE(GuardEventExists()) << "a refused load must leave no guard event behind";

    TestBlock block;
    block.SetCounts(1, 1, 1);
    EXPECT_TRUE(module.Load()) << "the producer has appeared: a new load must succeed";
    EXPECT_EQ(module.Count(), 3);
}

TEST(Load, IsRefusedWhenTheBlockIsSmallerThanTheModuleMaps) {
    ModuleUnderTest module;
    {
        // A mapping over a 100-byte file is not rounded up to a page.
        TestBlock tiny = TestBlock::OverFile(module.Folder() + "tiny.bin", 100);
        EXPECT_FALSE(module.Load());
        EXPECT_TRUE(BlockExists());
    }
    // The refused load closed its mapping handle: with the producer's gone,
    // the block is gone too.
    EXPECT_FALSE(BlockExists());
    EXPECT_FALSE(GuardEventExists());
}

TEST(Load, UnloadLeavesNeitherTheBlockNorTheGuardEventAlive) {
    {
        TestBlock block;
        block.SetCounts(1, 0, 0);
        ModuleUnderTest module;
        ASSERT_TRUE(module.Load());
        EXPECT_TRUE(GuardEventExists());
        module.Unload();
        EXPECT_FALSE(GuardEventExists());
        EXPECT_TRUE(BlockExists()) << "the producer still holds its block";
    }
    EXPECT_FALSE(BlockExists()) << "the module kept the block alive after unload";
}

TEST(Load, KeepsItsViewWhenTheProducerGoesAway) {
    TestBlock block;
    block.SetCounts(2, 0, 0);
    block.SetReading(Kind::Temperature, 1, 4550);
    ModuleUnderTest module;
    ASSERT_TRUE(module.Load());
    SourceDesc desc{};
    ASSERT_EQ(module.Describe(1, &desc), 1);
    block.Close();

    EXPECT_TRUE(BlockExists()) << "the module's view keeps the block alive while loaded";
    EXPECT_EQ(module.Count(), 2);
    EXPECT_DOUBLE_EQ(module.Value(1), 45.5);

    module.Unload();
    EXPECT_FALSE(BlockExists());
}

TEST(Load, WorksWithAGuardEventThatAnotherOwnerMadeFirst) {
    for (BOOL initiallySignalled : {FALSE, TRUE}) {
        HANDLE other = CreateEventA(nullptr, TRUE, initiallySignalled, "SMMANAGER_PROTECT_EVENT");
        ASSERT_NE(other, nullptr);
        {
            TestBlock block;
            block.SetCounts(3, 0, 0);
            ModuleUnderTest module;
            ASSERT_TRUE(module.Load());
            EXPECT_EQ(module.Count(), 3);
            EXPECT_EQ(WaitForSingleObject(other, 0), static_cast<DWORD>(WAIT_TIMEOUT))
                << "the guard step leaves the shared event non-signalled";
        }
        EXPECT_TRUE(GuardEventExists()) << "the other owner's handle keeps it";
        CloseHandle(other);
        EXPECT_FALSE(GuardEventExists());
    }
}

TEST(Load, DoesNotDependOnTheGuardEventAtAll) {
    // Another kind of object holds the event's name, so CreateEventA fails.
    HANDLE squatter = CreateMutexA(nullptr, FALSE, "SMMANAGER_PROTECT_EVENT");
    ASSERT_NE(squatter, nullptr);
    {
        TestBlock block;
        block.SetCounts(0, 2, 0);
        ModuleUnderTest module;
        ASSERT_TRUE(module.Load());
        EXPECT_EQ(module.Count(), 2);
    }
    CloseHandle(squatter);
}

TEST(Load, NeverWaitsOnAnotherProcessResettingTheEvent) {
    HANDLE other = CreateEventA(nullptr, TRUE, FALSE, "SMMANAGER_PROTECT_EVENT");
    ASSERT_NE(other, nullptr);
    std::atomic<bool> stop{false};
    std::thread resetter([&] {
        while (!stop.load()) {
            ResetEvent(other);
        }
    });
    TestBlock block;
    block.SetCounts(1, 0, 0);
    for (int i = 0; i < 50; ++i) {
        ModuleUnderTest module;
        ASSERT_TRUE(module.Load());
    }
    stop = true;
    resetter.join();
    CloseHandle(other);
}

TEST(Load, ThreadsStartingAndEndingLeaveTheModuleAlone) {
    TestBlock block;
    block.SetCounts(4, 2, 1);
    {
        ModuleUnderTest module;
        ASSERT_TRUE(module.Load());
        std::vector<std::thread> threads;
        std::atomic<int> wrong{0};
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] {
                if (module.Count() != 7) {
                    ++wrong;
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_EQ(module.Count(), 7);
        module.Unload();
        EXPECT_FALSE(GuardEventExists()) << "thread notifications must not add references";
    }
}

}  // namespace
