// Loading and unloading the module against a real named block: when it loads,
// what it leaves behind, and the source count it answers.
#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "hwsensors_block.h"
#include "support/hwtest.h"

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

// An event or a mutex of the block's name leaves no room for the block: the
// load is refused, as without a producer, and leaves nothing behind.
TEST(Load, IsRefusedWhileAnotherKindOfObjectHoldsTheBlockName) {
    for (const bool event : {true, false}) {
        HANDLE squatter = event ? CreateEventA(nullptr, TRUE, FALSE, HWSENSORS_BLOCK_NAME)
                                : CreateMutexA(nullptr, FALSE, HWSENSORS_BLOCK_NAME);
        ASSERT_NE(squatter, nullptr);
        ModuleUnderTest module;
        EXPECT_FALSE(module.Load()) << (event ? "event" : "mutex");
        EXPECT_FALSE(GuardEventExists());
        CloseHandle(squatter);

        TestBlock block;
        block.SetCounts(0, 0, 1);
        ASSERT_TRUE(module.Load()) << "the name is free again, and a producer has published";
        EXPECT_EQ(module.Count(), 1);
    }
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

struct LoadAttempt {
    ModuleUnderTest module;
    bool loaded = false;
    static DWORD WINAPI Run(void* self) {
        auto* attempt = static_cast<LoadAttempt*>(self);
        attempt->loaded = attempt->module.Load();
        return 0;
    }
};

// The most hostile owner of the guard event: an auto-reset event with a
// thread waiting on it, which takes every signal the moment it is given, so
// that the event is never signalled when the load looks. A load that waited
// for it would wait for ever; the test bounds each load itself.
TEST(Load, NeverWaitsOnAnotherOwnerTakingTheEvent) {
    HANDLE other = CreateEventA(nullptr, FALSE, FALSE, "SMMANAGER_PROTECT_EVENT");
    ASSERT_NE(other, nullptr);
    HANDLE parked = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> taken{0};
    std::thread taker([&] {
        // Parked and waiting in one step: the signal it reports is never
        // given before it waits.
        while (SignalObjectAndWait(parked, other, INFINITE, FALSE) == WAIT_OBJECT_0 && !stop.load()) {
            ++taken;
        }
    });
    TestBlock block;
    block.SetCounts(1, 0, 0);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(WaitForSingleObject(parked, 30000), WAIT_OBJECT_0);
        auto* attempt = new LoadAttempt;  // left behind if the load never returns
        HANDLE loader = CreateThread(nullptr, 0, LoadAttempt::Run, attempt, 0, nullptr);
        ASSERT_NE(loader, nullptr);
        const DWORD waited = WaitForSingleObject(loader, 30000);
        CloseHandle(loader);
        ASSERT_EQ(waited, WAIT_OBJECT_0) << "load " << i << " waited on the guard event";
        EXPECT_TRUE(attempt->loaded);
        delete attempt;
    }
    EXPECT_GE(taken.load(), 19) << "each load's signal went to the other owner";
    stop = true;
    SetEvent(other);
    taker.join();
    CloseHandle(parked);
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

using Entry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

// The loaded module's entry point, as the loader finds it in the image.
Entry EntryPointOf(const ModuleUnderTest& module) {
    const auto* base = reinterpret_cast<const std::uint8_t*>(module.Handle());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    return reinterpret_cast<Entry>(reinterpret_cast<std::uintptr_t>(base) + nt->OptionalHeader.AddressOfEntryPoint);
}

// The loader's notifications, delivered by hand to a loaded module through
// its entry point, in orders a loader or runtime may produce.
TEST(EntryPoint, ADetachAfterARefusedAttachReleasesNothing) {
    auto block = std::make_unique<TestBlock>();
    block->SetCounts(1, 0, 0);
    block->SetReading(Kind::Temperature, 0, 1000);
    ModuleUnderTest module;
    ASSERT_TRUE(module.Load());
    SourceDesc d{};
    ASSERT_EQ(module.Describe(0, &d), 1);
    ASSERT_EQ(module.Value(0), 10.0);

    const auto entry = EntryPointOf(module);
    const auto self = reinterpret_cast<HINSTANCE>(module.Handle());

    EXPECT_TRUE(entry(self, DLL_PROCESS_DETACH, nullptr));  // as at an unload
    EXPECT_FALSE(GuardEventExists());
    block.reset();
    EXPECT_FALSE(BlockExists()) << "the detach unmapped the view";
    EXPECT_FALSE(entry(self, DLL_PROCESS_ATTACH, nullptr)) << "no block: refused";
    EXPECT_TRUE(entry(self, DLL_PROCESS_DETACH, nullptr));   // must release nothing
    EXPECT_FALSE(GuardEventExists());

    // A new block at another address: a fresh attach maps it, and the old
    // catalogue, which pointed into the old view, is gone.
    TestBlock again(8192);
    again.SetCounts(0, 0, 2);
    again.SetReading(Kind::Voltage, 1, -500);
    EXPECT_TRUE(entry(self, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_EQ(module.Count(), 2);
    ASSERT_EQ(module.Describe(1, &d), 1);
    EXPECT_STREQ(d.name, "VIN1");
    EXPECT_EQ(module.Value(1), -5.0);

    module.Unload();  // the loader's own detach releases that attach
    again.Close();
    EXPECT_FALSE(BlockExists());
    EXPECT_FALSE(GuardEventExists());
}

// At process exit the loader passes a non-null reserved pointer: the other
// threads are gone, perhaps in the middle of a call, and the system reclaims
// everything. The module must then touch nothing.
TEST(EntryPoint, TheDetachAtProcessExitTouchesNothing) {
    auto block = std::make_unique<TestBlock>();
    block->SetCounts(0, 1, 0);
    block->SetReading(Kind::Fan, 0, 1234);
    ModuleUnderTest module;
    ASSERT_TRUE(module.Load());
    SourceDesc d{};
    ASSERT_EQ(module.Describe(0, &d), 1);

    const auto entry = EntryPointOf(module);
    int exiting = 0;
    EXPECT_TRUE(entry(reinterpret_cast<HINSTANCE>(module.Handle()), DLL_PROCESS_DETACH, &exiting));

    block->SetReading(Kind::Fan, 0, 4321);
    EXPECT_EQ(module.Value(0), 4321.0) << "the catalogue and the view are still there";
    EXPECT_TRUE(GuardEventExists());
    block.reset();
    EXPECT_TRUE(BlockExists()) << "the view still holds the block";
    module.Unload();
    EXPECT_FALSE(BlockExists());
    EXPECT_FALSE(GuardEventExists());
}

}  // namespace
