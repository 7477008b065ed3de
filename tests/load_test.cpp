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

// What may hold the block's name in one namespace.
enum class Holder { Nothing, Block, TooSmall, Unreadable, Event };

struct NamespaceCase {
    const char* what;
    Holder session, global;
    std::int32_t expected;  // the count of the block the module took; -1: refused
};

void PrintTo(const NamespaceCase& c, std::ostream* os) { *os << c.what; }

// Each namespace's producer publishes a count of its own, so that the count
// tells which block the module took.
constexpr std::uint16_t SessionTemps = 2, GlobalTemps = 5;

// Whatever the case puts under `name`; an empty holder for Nothing.
struct Occupant {
    std::unique_ptr<TestBlock> block;
    HANDLE event = nullptr;
    Occupant(Holder holder, const char* name, std::uint16_t temps, const std::string& folder) {
        switch (holder) {
        case Holder::Nothing: break;
        case Holder::Block:
            block = std::make_unique<TestBlock>(402, name);
            block->SetCounts(temps, 0, 0);
            break;
        case Holder::TooSmall:
            block = std::make_unique<TestBlock>(TestBlock::OverFile(folder + (name == hwtest::GlobalName ? "g" : "s") + ".bin", 100, name));
            break;
        case Holder::Unreadable:
            block = std::make_unique<TestBlock>(TestBlock::Unreadable(name));
            block->SetCounts(temps, 0, 0);
            break;
        case Holder::Event: event = CreateEventA(nullptr, TRUE, FALSE, name); break;
        }
    }
    ~Occupant() {
        if (event != nullptr) {
            CloseHandle(event);
        }
    }
};

class BlockNamespaces : public ::testing::TestWithParam<NamespaceCase> {};

// The block under its plain name is this session's producer's; one under
// Global\ serves every session, and counts only where this session has no
// block at all. A block here that cannot be mapped or read is this
// session's producer's still, and refused as such.
TEST_P(BlockNamespaces, TheSessionsBlockWinsAndGlobalCountsOnlyWhereThereIsNone) {
    const NamespaceCase c = GetParam();
    ModuleUnderTest module;
    {
        const Occupant session(c.session, hwtest::SessionName, SessionTemps, module.Folder());
        const Occupant global(c.global, hwtest::GlobalName, GlobalTemps, module.Folder());
        if (c.expected < 0) {
            EXPECT_FALSE(module.Load());
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
            EXPECT_FALSE(GuardEventExists()) << "a refused load leaves nothing behind";
        } else {
            ASSERT_TRUE(module.Load());
            EXPECT_EQ(module.Count(), c.expected);
            SourceDesc d{};
            EXPECT_EQ(module.Describe(c.expected - 1, &d), 1);
            EXPECT_EQ(module.Describe(c.expected, &d), 0);
        }
    }
    // Both producers are gone: a block that the module still holds would
    // stay under its name.
    EXPECT_EQ(BlockExists(hwtest::SessionName) || BlockExists(hwtest::GlobalName), module.Loaded());
    module.Unload();
    EXPECT_FALSE(BlockExists(hwtest::SessionName));
    EXPECT_FALSE(BlockExists(hwtest::GlobalName)) << "the module kept the block alive after unload";
    EXPECT_FALSE(GuardEventExists());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockNamespaces,
    ::testing::Values(
        NamespaceCase{"this session's alone", Holder::Block, Holder::Nothing, SessionTemps},
        NamespaceCase{"the global one alone", Holder::Nothing, Holder::Block, GlobalTemps},
        NamespaceCase{"both: this session's wins", Holder::Block, Holder::Block, SessionTemps},
        NamespaceCase{"neither", Holder::Nothing, Holder::Nothing, -1},
        NamespaceCase{"too small here, the global one whole", Holder::TooSmall, Holder::Block, -1},
        NamespaceCase{"unreadable here, the global one readable", Holder::Unreadable, Holder::Block, -1},
        NamespaceCase{"an event of the name here, the global block", Holder::Event, Holder::Block, GlobalTemps},
        NamespaceCase{"an event of the name here, no global block", Holder::Event, Holder::Nothing, -1},
        NamespaceCase{"none here, the global one too small", Holder::Nothing, Holder::TooSmall, -1},
        NamespaceCase{"none here, the global one unreadable", Holder::Nothing, Holder::Unreadable, -1}));

// The block is chosen at the load and kept: a producer that appears in this
// session later is the next load's.
TEST(BlockNamespaces, ALoadKeepsTheGlobalBlockItFoundUntilTheNextLoad) {
    TestBlock global(402, hwtest::GlobalName);
    global.SetCounts(GlobalTemps, 0, 0);
    global.SetReading(Kind::Temperature, 0, 4100);
    ModuleUnderTest module;
    ASSERT_TRUE(module.Load());
    SourceDesc d{};
    ASSERT_EQ(module.Describe(0, &d), 1);
    EXPECT_DOUBLE_EQ(module.Value(0), 41.0);

    TestBlock session;
    session.SetCounts(SessionTemps, 0, 0);
    session.SetReading(Kind::Temperature, 0, 3300);
    EXPECT_EQ(module.Count(), GlobalTemps);
    global.SetReading(Kind::Temperature, 0, 4200);
    EXPECT_DOUBLE_EQ(module.Value(0), 42.0) << "the loaded module reads the block it mapped";

    module.Unload();
    ASSERT_TRUE(module.Load());
    EXPECT_EQ(module.Count(), SessionTemps);
    ASSERT_EQ(module.Describe(0, &d), 1);
    EXPECT_DOUBLE_EQ(module.Value(0), 33.0);
}

// What a host sees of LoadLibrary, as README.md tells host developers: 1114
// when the module refuses (no producer), and for a path that the ANSI code
// page cannot spell, 126 from LoadLibraryA, which looks for the file under
// the '?' the path becomes, while LoadLibraryW finds and loads it.
TEST(HostLoad, ErrorsOfLoadLibraryAAndThePathsLoadLibraryWTakes) {
    // Thai, which neither a Western nor a double-byte code page holds.
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring folder = std::wstring(temp) + L"hwsensors-\u0E01\u0E02-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::wstring wide = folder + L"\\hwsensors.dll";
    const std::string builtPath = hwtest::BuiltModulePath();
    const std::wstring built(builtPath.begin(), builtPath.end());  // the build tree's path is ASCII
    ASSERT_TRUE(CopyFileW(built.c_str(), wide.c_str(), FALSE));
    BOOL lossy = FALSE;
    char ansi[MAX_PATH];
    ASSERT_GT(WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, ansi, sizeof ansi, nullptr, &lossy), 0);
    ASSERT_TRUE(lossy) << "the folder's name must lie outside code page " << GetACP();

    EXPECT_EQ(LoadLibraryW(wide.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED)) << "no producer";
    {
        TestBlock block;
        block.SetCounts(1, 2, 3);
        EXPECT_EQ(LoadLibraryA(ansi), nullptr) << ansi;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
        HMODULE m = LoadLibraryW(wide.c_str());
        ASSERT_NE(m, nullptr) << GetLastError();
        const auto num = reinterpret_cast<GetSourcesNumFn>(reinterpret_cast<void (*)(void)>(GetProcAddress(m, "GetSourcesNum")));
        ASSERT_NE(num, nullptr);
        EXPECT_EQ(num(), 6);
        FreeLibrary(m);
    }
    EXPECT_TRUE(DeleteFileW(wide.c_str()));
    EXPECT_TRUE(RemoveDirectoryW(folder.c_str()));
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
