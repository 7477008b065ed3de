// The module against hostile input, concurrent readers, many load cycles and
// faults of its surroundings. Every random case comes from a fixed seed that
// the test prints; HWSENSORS_SEED=N replays one seed of each sweep.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/config_corpus.h"
#include "support/hwtest.h"

using hwtest::Defaults;
using hwtest::Prefixes;
using hwtest::Sections;
using hwtest::RandomConfig;
using hwtest::Seeds;

namespace {

using hwtest::CatalogOrder;
using hwtest::Divisor;

// One catalogue entry: a kind and the slot within that kind. Its place in the vector is the index
// under which the module must offer that source.
struct Expected {
    Kind kind;
    int slot;
};

// The catalogue the block's counts call for: each kind capped at 32 slots.
std::vector<Expected> ExpectedCatalog(const TestBlock& block) {
    std::vector<Expected> out;
    for (Kind k : CatalogOrder) {
        // The cap applies to each kind by itself, so counts of 2, 40 and 0 give 2 + 32 + 0 = 34
        // entries. A kind whose count is 0 adds nothing, and the slots of one kind stay together
        // in rising order.
        for (int slot = 0; slot < std::min<int>(block.CountOf(k), 32); ++slot) {
            out.push_back({k, slot});
        }
    }
    return out;
}

TEST(HostileBlocks, CountsCatalogueAndValuesKeepTheRules) {
    // A page-file block is a whole page: the bytes past the 402 that the
    // module maps hold a pattern that no test reading ever has, so a read
    // outside the block shows as a wrong value.
    TestBlock block(4096);
    std::memset(block.Bytes() + 402, 0x7F, 4096 - 402);
    ModuleUnderTest module;
    // One block and one module object serve all seeds. Only the first 402 bytes change from seed
    // to seed, and the module is loaded afresh for each, so nothing it kept from the last block
    // may show.
    for (unsigned seed : Seeds(2000, "hostile blocks")) {
        SCOPED_TRACE("HWSENSORS_SEED=" + std::to_string(seed));
        std::mt19937 rng(seed);
        std::uint8_t* bytes = block.Bytes();
        for (std::size_t i = 0; i < 402; ++i) {
            bytes[i] = static_cast<std::uint8_t>(rng());
        }
        // Half the seeds keep counts near the slot limit, where mistakes are.
        if (seed % 2 == 0) {
            // Values from 0 to 39 fall on both sides of the limit: up to 32 a count is taken as it
            // is, and 33 to 39 must be cut to 32.
            block.SetCounts(static_cast<std::uint16_t>(rng() % 40), static_cast<std::uint16_t>(rng() % 40),
                            static_cast<std::uint16_t>(rng() % 40));
        }
        // Worked out from the finished block, after any new counts are set and before the load.
        // The block then stays unchanged until the unload, so the same list serves for the count,
        // the descriptions and the values.
        const std::vector<Expected> want = ExpectedCatalog(block);

        ASSERT_TRUE(module.Load());
        ASSERT_EQ(module.Count(), static_cast<std::int32_t>(want.size()));
        SourceDesc d{};
        for (std::size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(module.Describe(static_cast<std::int32_t>(i), &d), 1) << "index " << i;
        }
        // Indexes start at 0, so the size itself is the first one that must be refused. When all
        // three counts are 0, the loop above does nothing and this line checks that index 0 is
        // refused.
        ASSERT_EQ(module.Describe(static_cast<std::int32_t>(want.size()), &d), 0);
        for (std::size_t i = 0; i < want.size(); ++i) {
            // The comparison below is exact, with no tolerance, so the module has to arrive at the
            // very same double as this division. A result rounded differently in its last bit
            // fails.
            const double expected = block.ReadingAt(want[i].kind, want[i].slot) / Divisor(want[i].kind);
            ASSERT_EQ(module.Value(static_cast<std::int32_t>(i)), expected) << "index " << i;
        }
        module.Unload();
    }
}

// An independent reading of the number grammar: the longest prefix of white
// space, sign, digits with an optional point and fraction, and an exponent.
double ReferenceNumber(const std::string& s) {
    std::size_t i = 0;
    // strchr also finds the zero that ends its set, so without the last test a NUL byte in the
    // text would pass for white space.
    while (i < s.size() && std::strchr(" \t\n\v\f\r", s[i]) != nullptr && s[i] != '\0') {
        ++i;
    }
    const std::size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        ++i;
    }
    // Counts the digits before and after the point together, since one digit on either side is
    // enough to make a number.
    std::size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        ++i, ++digits;
    }
    // A point belongs to the number only with a digit next to it: "5." and ".5" are taken, while
    // in ".x" the scan stops before the point and the result is 0.
    if (i < s.size() && s[i] == '.' &&
        (digits > 0 || (i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))))) {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            ++i, ++digits;
        }
    }
    // Empty text, a lone sign and words all end here as 0.
    if (digits == 0) {
        return 0.0;
    }
    // The exponent is scanned with its own index, and i moves only once a digit has been found. So
    // "2e3x" gives 2000, while "1e+" keeps just the 1.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
            ++j;
        }
        if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
                ++j;
            }
            i = j;
        }
    }
    // strtod sees only the accepted prefix, which keeps out the forms it knows beyond this
    // grammar: "0x10" is cut to "0" and gives 0, and "inf" never gets this far because it has no
    // digits.
    return std::strtod(s.substr(start, i - start).c_str(), nullptr);
}

// Loads the module with `text` as its configuration and checks every source
// against what the platform's own profile reader finds in the same file.
void CheckAgainstTheFile(ModuleUnderTest& module, const std::string& text) {
    module.WriteConfig(text);
    ASSERT_TRUE(module.Load());
    const std::string path = module.ConfigPath();
    std::int32_t index = 0;
    for (int kind = 0; kind < 3; ++kind) {
        float limits[3];
        const char* keys[] = {"MIN_LIMIT", "MAX_LIMIT", "GRID_DIM"};
        for (int k = 0; k < 3; ++k) {
            // A missing key falls back to its default text, which goes through the same number
            // reading as text from the file. The value is read as a double and then narrowed to
            // float, the width the record holds.
            limits[k] = static_cast<float>(ReferenceNumber(hwtest::ReferenceProfileText(path, Sections[kind], keys[k], Defaults[kind][k])));
        }
        // The index runs on across the kinds, so it equals kind * 32 + slot: slot 5 of the second
        // kind is index 37.
        for (int slot = 0; slot < 32; ++slot, ++index) {
            unsigned char record[128];
            // The filler makes bytes that the module leaves alone recognisable afterwards.
            std::memset(record, 0xCC, sizeof record);
            ASSERT_EQ(module.Describe(index, reinterpret_cast<SourceDesc*>(record)), 1);
            const char* name = reinterpret_cast<const char*>(record + 4);
            // The search stops after 32 bytes, so a name without a terminator gives exactly 32 and
            // fails the next check instead of running on into the fields behind it.
            const std::size_t length = strnlen(name, 32);
            ASSERT_LT(length, 32u) << "index " << index << ": name without a terminator in its field";
            // Starts just after the terminator. For "CPU" the name takes bytes 4 to 6 and the zero
            // byte 7, so bytes 8 to 35 must still hold the filler: the module may not pad the
            // field.
            for (std::size_t b = 4 + length + 1; b < 36; ++b) {
                ASSERT_EQ(record[b], 0xCC) << "index " << index << ": byte " << b << " behind the name";
            }
            const std::string key = Prefixes[kind] + std::to_string(slot);
            // The key serves as its own default, so a source without an entry in the file is
            // expected under its key, such as "Temp7".
            const std::string full = hwtest::ReferenceProfileText(path, Sections[kind], key.c_str(), key.c_str());
            // The field has 32 bytes and one goes to the terminator, so a longer name is expected
            // cut to its first 31 characters.
            ASSERT_EQ(std::string(name, length), full.substr(0, 31)) << "index " << index;
            float got[3];
            // The record holds the maximum at 68, before the minimum at 72, while the key list
            // starts with the minimum; hence the crossed indexes. memcpy lets the floats be read
            // out of a plain byte array.
            std::memcpy(&got[1], record + 68, 4);
            std::memcpy(&got[0], record + 72, 4);
            std::memcpy(&got[2], record + 76, 4);
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(Bits(got[k]), Bits(limits[k])) << "index " << index << " " << keys[k] << " read "
                                                         << hwtest::ReferenceProfileText(path, Sections[kind], keys[k], "");
            }
        }
    }
    module.Unload();
}

// Each test gets a new block and module, with 96 sources as CheckAgainstTheFile needs. The module
// is declared after the block and is therefore destroyed before it.
class HostileConfig : public ::testing::Test {
protected:
    void SetUp() override { block.SetCounts(32, 32, 32); }
    TestBlock block;
    ModuleUnderTest module;
};

TEST_F(HostileConfig, RandomFilesKeepNamesAndNumbersToTheRules) {
    for (unsigned seed : Seeds(300, "hostile configuration files")) {
        SCOPED_TRACE("HWSENSORS_SEED=" + std::to_string(seed));
        std::mt19937 rng(seed);
        CheckAgainstTheFile(module, RandomConfig(rng));
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST_F(HostileConfig, ExtremeShapes) {
    const std::string longLine(10000, 'x');
    std::string manyKeys = "[TEMPS]\n";
    for (int i = 0; i < 5000; ++i) {
        manyKeys += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    }
    // Both entries stand behind 5,000 others in their section, so a reader that gives up early
    // would show the default name and limit.
    manyKeys += "Temp7=found after 5000 keys\nMAX_LIMIT=77\n";
    std::string control = "[VOLTS]\nVIN0=";
    for (int c = 1; c < 32; ++c) {
        // A carriage return or line feed would end the line, and the bytes after it would no
        // longer belong to the value of VIN0.
        if (c != '\n' && c != '\r') {
            control += static_cast<char>(c);
        }
    }
    control += "\x7F\x80\xFF\nVIN1=\t tabbed \t\n";
    // UTF-16 with a byte-order mark, as Notepad may save it.
    const std::u16string wide = u"[FANS]\r\nFAN0=Wide fan\r\nMIN_LIMIT=-1.5\r\n";
    std::string utf16 = "\xFF\xFE";
    for (char16_t c : wide) {
        // Low byte first, as the mark FF FE announces: 'F' is written as 46 00, so every second
        // byte of this file is zero.
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    // No case states its expected result; that comes from the reference reader on the same file.
    // The long number, taken whole, is 1 followed by 9,999 zeros times ten to the minus 9,999,
    // which is 1, although its digits alone are far beyond the range of a double.
    const std::pair<const char*, std::string> cases[] = {
        {"a 10,000-character name", "[TEMPS]\nTemp0=" + longLine + "\nTemp1=after\n"},
        {"a 10,000-character section", "[" + longLine + "]\nTemp0=lost\n[TEMPS]\nTemp2=kept\n"},
        {"a 10,000-character number", "[VOLTS]\nMAX_LIMIT=1" + std::string(9999, '0') + "e-9999\n"},
        {"5,000 keys", manyKeys},
        {"control bytes", control},
        {"UTF-16 with a byte-order mark", utf16},
        {"only a key", "Temp0=no section\n"},
        {"NUL bytes", std::string("[TEMPS]\nTemp0=a\0b\nTemp1=c\n", 24)},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        CheckAgainstTheFile(module, text);
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST(Concurrency, EightReadersAndAProducerAtFullSpeed) {
    TestBlock block;
    block.SetCounts(32, 32, 32);
    ModuleUnderTest module;
    ASSERT_TRUE(module.Load());
    std::vector<double> divisors;
    for (Kind k : CatalogOrder) {
        for (int slot = 0; slot < 32; ++slot) {
            // The size of the list is the index of the source being set, so this has to come
            // before the push_back. Index 0 starts at 65536, and since every source carries its
            // mark before a reader starts, no reader can meet an unmarked value.
            block.SetReading(k, slot, (static_cast<std::int32_t>(divisors.size()) + 1) << 16);
            divisors.push_back(Divisor(k));
        }
    }
    // The catalogue is built at the first description at the latest, not during the load, so these
    // calls put it in place before the threads start.
    for (std::int32_t i = 0; i < 96; ++i) {
        ASSERT_EQ(module.Describe(i).fixedWord, 32);
    }

    // Source i's readings always carry i + 1 in their upper half-word. The
    // block's layout puts some slots across a cache line, where a 32-bit read
    // can see halves of two writes; only the lower half changes, so even such
    // a read is a value the producer wrote.
    std::atomic<bool> stop{false};
    std::atomic<long> wrong{0}, reads{0}, changes{0};
    std::thread producer([&] {
        std::uint16_t tick = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            // The tick wraps from 65535 to 0 within its 16 bits and so never reaches the upper
            // half-word.
            ++tick;
            std::int32_t index = 0;
            for (Kind k : CatalogOrder) {
                for (int slot = 0; slot < 32; ++slot, ++index) {
                    block.SetReading(k, slot, ((index + 1) << 16) | tick);
                }
            }
            // Writes the same counts again, so that readers asking for the count meet a producer
            // busy with those fields and must still get 96.
            block.SetCounts(32, 32, 32);
        }
    });
    // Each reader goes on until it has seen every source change a number of
    // times, however long a loaded machine takes; the bound only ends a
    // producer that stalls for good.
    constexpr long ChangesPerSource = 20;
    std::atomic<int> satisfied{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&, t] {
            // Stored values are positive, so -1 matches none of them and the first read of each
            // source already counts as a change.
            std::vector<std::int32_t> last(96, -1);
            std::vector<long> seen(96, 0);
            long slowest = 0;
            const ULONGLONG bound = GetTickCount64() + 120000;
            while (slowest < ChangesPerSource && GetTickCount64() < bound) {
                for (std::int32_t i = 0; i < 96; ++i) {
                    // Undoes the module's division. A product such as 655.37 * 100 may land a hair
                    // beside 65537, and rounding brings back the exact integer, where a plain cast
                    // could lose 1.
                    const auto stored = static_cast<std::int32_t>(std::llround(module.Value(i) * divisors[static_cast<std::size_t>(i)]));
                    if ((stored >> 16) != i + 1) {
                        ++wrong;
                    }
                    if (stored != last[static_cast<std::size_t>(i)]) {
                        ++changes;
                        ++seen[static_cast<std::size_t>(i)];
                        last[static_cast<std::size_t>(i)] = stored;
                    }
                    ++reads;
                }
                // The source with the fewest changes decides, so a reader cannot finish while even
                // one source looks frozen to it.
                slowest = *std::min_element(seen.begin(), seen.end());
                if (module.Count() != 96) {
                    ++wrong;
                }
                SourceDesc d{};
                // Gives the eight readers different sources to describe, from index 0 to 91 in
                // steps of 13.
                if (module.Describe((t * 13) % 96, &d) != 1) {
                    ++wrong;
                }
            }
            // A reader that stopped at the time bound is not counted, which makes the check for 8
            // below fail.
            if (slowest >= ChangesPerSource) {
                ++satisfied;
            }
        });
    }
    // The readers must end first, while the producer still writes. With the producer stopped they
    // would see no more changes and wait out the bound of two minutes.
    for (auto& r : readers) {
        r.join();
    }
    stop = true;
    producer.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(satisfied.load(), 8) << "every reader should see every source change " << ChangesPerSource << " times";
    std::printf("[ figures  ] %ld reads, %ld changes seen\n", reads.load(), changes.load());
}

// A fresh handle's value: the system hands out the lowest free slot, so a
// leaked handle makes this value creep up.
std::uintptr_t FreshHandleValue() {
    HANDLE h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const auto value = reinterpret_cast<std::uintptr_t>(h);
    CloseHandle(h);
    return value;
}

struct MemoryPicture {
    int mappedViews = 0;
    std::size_t privateBytes = 0;
};

// Walks the address space region by region, from null until VirtualQuery has nothing more to
// report.
MemoryPicture Memory() {
    MemoryPicture p;
    MEMORY_BASIC_INFORMATION info;
    for (auto* at = static_cast<char*>(nullptr); VirtualQuery(at, &info, sizeof info) == sizeof info;
         at = static_cast<char*>(info.BaseAddress) + info.RegionSize) {
        // One view can consist of several regions with different protection. Only the region at
        // the start of the allocation counts, so each view is counted once.
        if (info.State == MEM_COMMIT && info.Type == MEM_MAPPED && info.BaseAddress == info.AllocationBase) {
            ++p.mappedViews;
        }
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) {
            p.privateBytes += info.RegionSize;
        }
        // A region whose end wraps past the top of the address space would send the walk back to
        // low addresses and keep it going for ever.
        if (static_cast<char*>(info.BaseAddress) + info.RegionSize < static_cast<char*>(info.BaseAddress)) {
            break;
        }
    }
    return p;
}

TEST(Leaks, ThousandsOfAcceptedAndRefusedLoadsEndWhereTheyStarted) {
    ModuleUnderTest module;
    module.WriteConfig("[TEMPS]\nTemp0=CPU\n");
    const std::string tinyPath = module.Folder() + "tiny.bin";
    // One round tries three loads: one accepted, one refused for want of a block and one refused
    // for a short block. The inner scopes matter, since each block must be gone before the next
    // attempt.
    auto cycles = [&](int n) {
        for (int i = 0; i < n; ++i) {
            {
                TestBlock block;
                block.SetCounts(2, 1, 1);
                ASSERT_TRUE(module.Load());
                SourceDesc d{};
                ASSERT_EQ(module.Describe(0, &d), 1);
                // Counts of 2, 1 and 1 make four sources, so index 3 is the last one. No reading
                // was set in this new block, hence 0.
                ASSERT_EQ(module.Value(3), 0.0);
                module.Unload();
            }
            ASSERT_FALSE(module.Load()) << "no block";
            {
                // 100 bytes are fewer than the 402 that the module maps.
                TestBlock tiny = TestBlock::OverFile(tinyPath, 100);
                ASSERT_FALSE(module.Load()) << "a block too small";
            }
        }
    };
    cycles(100);  // let the loader and heaps reach their steady state
    // Windows counts a process's handles; Wine answers 0, and there a leak
    // shows as new handle values creeping up instead.
    DWORD countBefore = 0, countAfter = 0;
    GetProcessHandleCount(GetCurrentProcess(), &countBefore);
    const std::uintptr_t handleBefore = FreshHandleValue();
    const MemoryPicture before = Memory();
    cycles(1500);
    const std::uintptr_t handleAfter = FreshHandleValue();
    const MemoryPicture after = Memory();
    GetProcessHandleCount(GetCurrentProcess(), &countAfter);
    if (countBefore != 0) {
        // The slack of 4 allows for handles opened by the system itself; one handle lost per round
        // would add 1,500.
        EXPECT_LE(countAfter, countBefore + 4) << "handles leak (the process's handle count)";
    }
    std::printf("[ figures  ] handle %#lx -> %#lx, views %d -> %d, private %zu -> %zu KB\n",
                static_cast<unsigned long>(handleBefore), static_cast<unsigned long>(handleAfter), before.mappedViews,
                after.mappedViews, before.privateBytes / 1024, after.privateBytes / 1024);
    EXPECT_LE(handleAfter, handleBefore + 4 * sizeof(void*)) << "handles leak";
    EXPECT_EQ(after.mappedViews, before.mappedViews) << "views leak";
    // 16 KB over 1,500 rounds is about 11 bytes a round, so even a small allocation lost each time
    // goes past the limit.
    EXPECT_LE(after.privateBytes, before.privateBytes + 16 * 1024) << "memory leaks";
}

TEST(Faults, TheProducerEndingWhileTheHostReads) {
    // Held by pointer so that the test can destroy the block in the middle, while the module stays
    // loaded.
    auto block = std::make_unique<TestBlock>();
    block->SetCounts(3, 3, 3);
    for (int slot = 0; slot < 3; ++slot) {
        block->SetReading(Kind::Temperature, slot, 1000 * (slot + 1));
        block->SetReading(Kind::Voltage, slot, -100 * (slot + 1));
        block->SetReading(Kind::Fan, slot, 500 * (slot + 1));
    }
    ModuleUnderTest module;
    ASSERT_TRUE(module.Load());
    for (std::int32_t i = 0; i < 9; ++i) {
        ASSERT_EQ(module.Describe(i).fixedWord, 32);
    }
    std::atomic<bool> stop{false};
    std::atomic<long> wrong{0}, reads{0};
    std::thread reader([&] {
        while (!stop) {
            // Three slots per kind put the last voltage at index 5 and the last fan at index 8.
            // The stored -300 reads as -3.0 because voltages and temperatures are divided by 100,
            // while the fan's 1500 comes through as it is.
            if (module.Value(0) != 10.0 || module.Value(5) != -3.0 || module.Value(8) != 1500.0 || module.Count() != 9) {
                ++wrong;
            }
            ++reads;
        }
    });
    // The producer goes while the reader is reading, and the reader goes on
    // for as many rounds again after it.
    while (reads.load() < 1000) {
        std::this_thread::yield();
    }
    // The module's own view keeps the shared memory alive after this, so the last readings must
    // stay readable and unchanged.
    block.reset();  // the producer unmaps and closes its block
    const long atEnd = reads.load();
    while (reads.load() < atEnd + 1000) {
        std::this_thread::yield();
    }
    stop = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(reads.load(), atEnd + 1000);
    EXPECT_EQ(module.Value(2), 30.0);
}

TEST(Faults, TwoCopiesInOneProcessShareTheBlockButNotTheirCatalogues) {
    TestBlock block;
    // The middle count is that of the fans, so these counts put a temperature at index 0 and a
    // voltage at index 1.
    block.SetCounts(1, 0, 1);
    block.SetReading(Kind::Temperature, 0, 4200);
    ModuleUnderTest first, second;
    first.WriteConfig("[TEMPS]\nTemp0=first\nMAX_LIMIT=100\n");
    second.WriteConfig("[TEMPS]\nTemp0=second\n");
    ASSERT_TRUE(first.Load());
    ASSERT_TRUE(second.Load());
    EXPECT_STREQ(first.Describe(0).name, "first");
    EXPECT_STREQ(second.Describe(0).name, "second");
    EXPECT_EQ(first.Describe(0).maxLimit, 100.0f);
    // The second file sets no maximum, so the default of 90 applies and the other copy's 100 must
    // not show through.
    EXPECT_EQ(second.Describe(0).maxLimit, 90.0f);
    block.SetReading(Kind::Temperature, 0, 4300);
    EXPECT_EQ(first.Value(0), 43.0);
    EXPECT_EQ(second.Value(0), 43.0);

    first.Unload();
    block.SetReading(Kind::Voltage, 0, 1234);
    EXPECT_EQ(second.Value(1), 12.34) << "one copy's unload must not disturb the other";
    EXPECT_EQ(second.Count(), 2);
    second.Unload();
    // Looked for only now that both copies are unloaded, since one that is still loaded may hold
    // the event open.
    EXPECT_FALSE(hwtest::GuardEventExists());
}

TEST(Faults, AConfigurationFileLockedOrDeletedUnderneath) {
    TestBlock block;
    block.SetCounts(1, 1, 1);
    {
        ModuleUnderTest module;
        module.WriteConfig("[TEMPS]\nTemp0=CPU\nMAX_LIMIT=70\n");
        // Opened for exclusive use elsewhere: the reader cannot get in.
        HANDLE lock = CreateFileA(module.ConfigPath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(lock, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(module.Load());
        // Taken while the lock is still held, because this call is what reads the file. The copy
        // in d allows the lock to be released before the checks, so that a failing check leaves
        // nothing open.
        const SourceDesc d = module.Describe(0);
        CloseHandle(lock);
        EXPECT_STREQ(d.name, "Temp0") << "a locked file reads as no file";
        EXPECT_EQ(d.maxLimit, 90.0f);
    }
    {
        ModuleUnderTest module;
        module.WriteConfig("[TEMPS]\nTemp0=CPU\n");
        ASSERT_TRUE(module.Load());
        // Removed between the load and the first description, so the name can only be the default:
        // loading alone has not yet read it.
        module.RemoveConfig();
        EXPECT_STREQ(module.Describe(0).name, "Temp0") << "deleted before the build";
    }
    {
        ModuleUnderTest module;
        module.WriteConfig("[TEMPS]\nTemp0=CPU\n");
        ASSERT_TRUE(module.Load());
        // This first description builds the catalogue from the file. The one after the removal
        // must repeat the name from memory.
        EXPECT_STREQ(module.Describe(0).name, "CPU");
        module.RemoveConfig();
        EXPECT_STREQ(module.Describe(0).name, "CPU") << "deleted after the build";
    }
}

}  // namespace
