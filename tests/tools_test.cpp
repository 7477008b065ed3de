// sensorhost as a host: listing, sampling and watching what a producer
// publishes, its command line, its messages and exit codes, its output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/alarm.h"
#include "common/console.h"
#include "common/exit_codes.h"
#include "common/exposition.h"
#include "common/text.h"
#include "sensorhost/core/clock.h"
#include "sensorhost/core/commands.h"
#include "sensorhost/core/json.h"
#include "sensorhost/live/render.h"
#include "hwsensors_block.h"
#include "support/config_corpus.h"
#include "support/hwtest.h"
#include "support/utf8_oracle.h"


namespace {

// Everything but the time stamp, which differs from run to run.
std::string WithoutTime(const std::string& jsonLine) {
    const auto start = jsonLine.find("\"time\":\"");
    const auto end = jsonLine.find('"', start + 8);
    return jsonLine.substr(0, start) + jsonLine.substr(end + 2);
}

TEST_F(Tools, HostSamplesWhatTheFeedPublishesAsJson) {
    // 0xE9 is e-acute in the ANSI code page; the host must turn it into UTF-8.
    module.WriteConfig("[TEMPS]\nTemp0=CPU\nTemp1=Temp\xE9rature\n[VOLTS]\nVIN2=-12V \"rail\"\n");
    auto feed = StartFeed({"set", "temp0=45.5", "temp1=-2.75", "volt0=-12", "volt2=3.3", "fan1=2400",
                           "--for", "30"});
    const auto r = hwtest::Run(Host, HostArgs({"sample", "--format", "json", "--count", "1"}));
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(WithoutTime(lines[0]),
              "{\"stale\":false,\"producer\":\"up\",\"sources\":["
              "{\"index\":0,\"name\":\"CPU\",\"unit\":\"\xC2\xB0" "C\",\"value\":45.5},"
              "{\"index\":1,\"name\":\"Temp\xC3\xA9rature\",\"unit\":\"\xC2\xB0" "C\",\"value\":-2.75},"
              "{\"index\":2,\"name\":\"VIN0\",\"unit\":\"V\",\"value\":-12},"
              "{\"index\":3,\"name\":\"VIN1\",\"unit\":\"V\",\"value\":0},"
              "{\"index\":4,\"name\":\"-12V \\\"rail\\\"\",\"unit\":\"V\",\"value\":3.3},"
              "{\"index\":5,\"name\":\"FAN0\",\"unit\":\"RPM\",\"value\":0},"
              "{\"index\":6,\"name\":\"FAN1\",\"unit\":\"RPM\",\"value\":2400}]}");
    EXPECT_NE(lines[0].find("\"time\":\"20"), std::string::npos) << lines[0];
}

TEST_F(Tools, HostListsEveryDescriptor) {
    module.WriteConfig("[FANS]\nMIN_LIMIT=0\nMAX_LIMIT=3000\nGRID_DIM=250\nFAN0=CPU fan\n");
    auto feed = StartFeed({"set", "temp0=40", "fan0=1200", "--for", "30"});
    const auto r = hwtest::Run(Host, HostArgs({"list"}));
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[0], "    #  Name     Key     Unit       Lower       Upper      Grid");
    EXPECT_EQ(lines[1], "    0  Temp0    Temp0   \xC2\xB0" "C           -50          90        10");
    EXPECT_EQ(lines[2], "    1  CPU fan  FAN0    RPM            0        3000       250");
    EXPECT_EQ(lines[3], "configuration: " + module.ConfigPath());
    EXPECT_EQ(lines[4], "block: " HWSENSORS_BLOCK_NAME " (this session's)");
}

TEST_F(Tools, HostCsvHasAHeaderAndOneRowPerSample) {
    auto feed = StartFeed({"set", "temp0=21.25", "volt0=-5", "--for", "30"});
    const auto r = hwtest::Run(Host, HostArgs({"sample", "--count", "3", "--interval", "50"}));
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0], "time,Temp0 (\xC2\xB0" "C),VIN0 (V)");
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(lines[i].substr(lines[i].find(',')), ",21.25,-5") << lines[i];
    }
}

// A feed that ends is told at once: its last values, which the block keeps
// while the host holds it, are no readings, and the rows after it are empty.
TEST_F(Tools, SampleWritesEmptyRowsAtOnceWhenTheFeedStops) {
    auto feed = StartFeed({"set", "temp0=33.5"});
    Process host(Host, HostArgs({"sample", "--interval", "20"}));
    const auto rows = [&] { return Lines(host.OutSoFar()).size(); };
    ASSERT_TRUE(WaitFor([&] { return rows() >= 2; }, 20000)) << host.ErrSoFar();
    feed->Kill();  // the producer is gone; the host holds the block
    const std::size_t atStop = rows();
    ASSERT_TRUE(WaitFor([&] { return rows() >= atStop + 20; }, 30000)) << "the host goes on sampling";
    host.Kill();
    const auto lines = Lines(host.OutSoFar());
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {  // the last line may be cut by the kill
        const std::string cells = lines[i].substr(lines[i].find(','));
        if (i < atStop) {
            EXPECT_EQ(cells, ",33.5") << "line " << i;
        } else if (i > atStop) {  // the row being taken at the kill may be either
            EXPECT_EQ(cells, ",") << "line " << i;
        }
    }
    EXPECT_NE(host.ErrSoFar().find(" producer ended; the rows are empty until it is back\n"), std::string::npos)
        << host.ErrSoFar();
    EXPECT_FALSE(BlockExists()) << "with both gone, so is the block";
}

TEST_F(Tools, HostWaitsForAFeedStartedLater) {
    Process host(Host, HostArgs({"sample", "--wait", "20", "--count", "1"}));
    // The host has found no producer and is waiting: now one starts.
    ASSERT_TRUE(WaitFor([&] { return host.ErrSoFar().find("waiting for a producer") != std::string::npos; }, 20000));
    auto feed = StartFeed({"set", "fan2=1234", "--for", "30"});
    const auto r = host.Wait(20000);
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_NE(r.err.find("waiting for a producer"), std::string::npos) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[1].substr(lines[1].find(',')), ",0,0,1234");
}

// What sensorhost finds at --module, or in the block's name, when it cannot
// load a module: each circumstance gets its own words and exit code.
enum class Circumstance {
    NoProducer,         // the real module, and nothing holds the block's name
    NoFile,
    ForeignDll,         // a system DLL without the three exports
    OtherArchitecture,  // the module with the other architecture's machine field
    NotAnImage,         // "MZ" and text
    MissingDependency,  // the module importing a DLL that is not there
    LockedFile,         // the module, opened by another process that shares nothing
    SmallBlock,         // a block smaller than the module maps
    SmallGlobalBlock,   // the same under Global\, and none in this session
    UnreadableBlock,    // a block whose DACL lets nobody else open it
    EventHoldsTheName,  // an event named as the block is
    MutexHoldsTheName,
};

struct LoadCase {
    const char* what;
    Circumstance circumstance;
    DWORD exitCode;
    const char* message;  // PATH: the module's full path; SELF and OTHER: "32-bit" and "64-bit"
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.what; }

class ModuleThatDoesNotLoad : public Tools, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ModuleThatDoesNotLoad, IsExplainedWithItsOwnMessageAndExitCode) {
    const LoadCase& c = GetParam();
    std::string path = module.ModulePath();
    const auto copyWith = [&](const std::string& name, const auto& change) {
        std::string bytes = hwtest::FileText(module.ModulePath());
        change(bytes);
        path = module.Folder() + name;
        std::ofstream(path, std::ios::binary) << bytes;
    };
    std::unique_ptr<hwtest::TestBlock> block;
    hwsupport::unique_hfile locked;
    hwsupport::unique_handle squatter;  // another kind of object of the block's name
    switch (c.circumstance) {
    case Circumstance::NoProducer: break;
    case Circumstance::NoFile: path = module.Folder() + "nothere.dll"; break;
    case Circumstance::ForeignDll: {
        char system[MAX_PATH];
        ASSERT_NE(GetSystemDirectoryA(system, MAX_PATH), 0u);
        path = std::string(system) + "\\version.dll";
        break;
    }
    case Circumstance::OtherArchitecture:
        copyWith("other.dll", [](std::string& bytes) {
            std::uint32_t pe = 0;
            std::memcpy(&pe, bytes.data() + 0x3C, 4);
            const std::uint16_t machine = sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_AMD64;
            std::memcpy(bytes.data() + pe + 4, &machine, 2);
        });
        break;
    case Circumstance::NotAnImage:
        copyWith("text.dll", [](std::string& bytes) { bytes = "MZ but nothing else"; });
        break;
    case Circumstance::MissingDependency:
        copyWith("broken.dll", [](std::string& bytes) {
            const auto at = bytes.find("msvcrt.dll");
            ASSERT_NE(at, std::string::npos);
            bytes.replace(at, 10, "nothere.dl");
        });
        break;
    case Circumstance::LockedFile:
        copyWith("locked.dll", [](std::string&) {});
        locked.reset(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(locked);
        break;
    case Circumstance::SmallBlock:
        block = std::make_unique<hwtest::TestBlock>(hwtest::TestBlock::OverFile(module.Folder() + "small.bin", 100));
        break;
    case Circumstance::SmallGlobalBlock:
        block = std::make_unique<hwtest::TestBlock>(
            hwtest::TestBlock::OverFile(module.Folder() + "small.bin", 100, hwtest::GlobalName));
        break;
    case Circumstance::UnreadableBlock:
        block = std::make_unique<hwtest::TestBlock>(hwtest::TestBlock::Unreadable());
        break;
    case Circumstance::EventHoldsTheName:
        squatter.reset(CreateEventA(nullptr, TRUE, FALSE, HWSENSORS_BLOCK_NAME));
        ASSERT_TRUE(squatter);
        break;
    case Circumstance::MutexHoldsTheName:
        squatter.reset(CreateMutexA(nullptr, FALSE, HWSENSORS_BLOCK_NAME));
        ASSERT_TRUE(squatter);
        break;
    }

    const auto r = hwtest::Run(Host, {"list", "--module", path});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    std::string expected = c.message;
    const std::string self = sizeof(void*) == 8 ? "64-bit" : "32-bit";
    const std::string other = sizeof(void*) == 8 ? "32-bit" : "64-bit";
    for (const auto& [word, value] : {std::pair<std::string, std::string>{"PATH", path}, {"SELF", self}, {"OTHER", other}}) {
        for (auto at = expected.find(word); at != std::string::npos; at = expected.find(word, at + value.size())) {
            expected.replace(at, word.size(), value);
        }
    }
    EXPECT_NE(r.err.find("sensorhost: " + expected), std::string::npos) << "stderr was: " << r.err;
    EXPECT_EQ(r.out, "");
    locked.reset();
    if (path != module.ModulePath() && c.circumstance != Circumstance::ForeignDll) {
        DeleteFileA(path.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModuleThatDoesNotLoad,
    ::testing::Values(
        LoadCase{"NoProducer", Circumstance::NoProducer, 4,
                 "the module refused to load: no producer block is published: is the monitoring program running?"},
        LoadCase{"NoFile", Circumstance::NoFile, 3, "no module at PATH"},
        LoadCase{"ForeignDll", Circumstance::ForeignDll, 5, "PATH is not a sensor module: it does not export"},
        LoadCase{"OtherArchitecture", Circumstance::OtherArchitecture, 5,
                 "PATH is a OTHER module; this sensorhost is SELF and needs the SELF module"},
        LoadCase{"NotAnImage", Circumstance::NotAnImage, 5, "PATH is not a Windows module for SELF hosts"},
        LoadCase{"MissingDependency", Circumstance::MissingDependency, 1,
                 "cannot load PATH: a DLL that it needs is missing"},
        LoadCase{"LockedFile", Circumstance::LockedFile, 1, "cannot load PATH: "},
        LoadCase{"SmallBlock", Circumstance::SmallBlock, 4,
                 "the module refused the producer's block \"" HWSENSORS_BLOCK_NAME "\": it is smaller than"},
        LoadCase{"SmallGlobalBlock", Circumstance::SmallGlobalBlock, 4,
                 "the module refused the producer's block \"" HWSENSORS_GLOBAL_BLOCK_NAME "\": it is smaller than"},
        LoadCase{"UnreadableBlock", Circumstance::UnreadableBlock, 4,
                 "the producer's block \"" HWSENSORS_BLOCK_NAME "\" exists but this user may not read it"},
        LoadCase{"EventHoldsTheName", Circumstance::EventHoldsTheName, 4,
                 "the module refused to load: an object named " HWSENSORS_BLOCK_NAME
                 " exists but is not a shared-memory block"},
        LoadCase{"MutexHoldsTheName", Circumstance::MutexHoldsTheName, 4,
                 "the module refused to load: an object named " HWSENSORS_BLOCK_NAME
                 " exists but is not a shared-memory block"}),
    [](const ::testing::TestParamInfo<LoadCase>& c) { return std::string(c.param.what); });

struct BadCall {
    const char* tool;
    std::vector<std::string> args;
    const char* csv;  // written to bad.csv and passed where the args say FILE
    const char* message;
};

void PrintTo(const BadCall& c, std::ostream* os) {
    *os << c.tool;
    for (const auto& a : c.args) {
        *os << ' ' << a;
    }
}

class BadArguments : public Tools, public ::testing::WithParamInterface<BadCall> {};

// Bad arguments exit with 2 and point to the help of the command they were
// given to (the tool's --help when they name none); a file that cannot be
// read or holds what the command cannot use is no fault of the arguments,
// and exits with 6 without that pointer.
TEST_P(BadArguments, AreRefusedWithTheirExitCodeAndAClearMessage) {
    const BadCall& c = GetParam();
    const std::string csv = module.Folder() + "bad.csv";
    std::vector<std::string> args;
    for (const auto& a : c.args) {
        args.push_back(a == "FILE" ? csv : a);
    }
    if (c.csv != nullptr) {
        std::ofstream(csv, std::ios::binary) << c.csv;
    }
    const auto r = hwtest::Run(ToolPath(c.tool), args, 10000);
    const bool fileFault = std::string(c.message).find("FILE") != std::string::npos;
    EXPECT_EQ(r.exitCode, fileFault ? 6u : 2u) << r.err;
    const std::string tool = std::string(c.tool).substr(0, std::string(c.tool).size() - 4);
    const bool named = !c.args.empty() && c.args[0] != "help" && c.args[0][0] != '-' &&
                       std::string(c.message).rfind("unknown feed", 0) != 0 &&
                       std::string(c.message).rfind("unknown command", 0) != 0;
    const std::string pointer = named ? "(" + tool + " help " + c.args[0] + " shows its usage)"
                                      : "(" + tool + " --help shows the usage)";
    EXPECT_EQ(r.err.find(pointer) != std::string::npos, !fileFault) << r.err;
    EXPECT_EQ(r.err.find("shows"), r.err.rfind("shows")) << "one pointer: " << r.err;
    std::string expected = c.message;
    if (const auto at = expected.find("FILE"); at != std::string::npos) {
        expected.replace(at, 4, csv);
    }
    EXPECT_NE(r.err.find(expected), std::string::npos) << "stderr was: " << r.err;
    EXPECT_FALSE(BlockExists()) << "a refused command must not publish anything";
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadArguments,
    ::testing::Values(
        BadCall{"sensorfeed.exe", {}, nullptr, "say which feed to run"},
        BadCall{"sensorfeed.exe", {"bogus"}, nullptr, "unknown feed 'bogus'"},
        BadCall{"sensorfeed.exe", {"set"}, nullptr, "set needs at least one value"},
        BadCall{"sensorfeed.exe", {"set", "temp32=1"}, nullptr, "'temp32=1' is not NAME=VALUE"},
        BadCall{"sensorfeed.exe", {"set", "cpu0=1"}, nullptr, "'cpu0=1' is not NAME=VALUE"},
        BadCall{"sensorfeed.exe", {"set", "volt1"}, nullptr, "'volt1' is not NAME=VALUE"},
        BadCall{"sensorfeed.exe", {"set", "temp0=abc"}, nullptr, "'abc' is not a number"},
        BadCall{"sensorfeed.exe", {"set", "fan0=12rpm"}, nullptr, "'12rpm' is not a number"},
        BadCall{"sensorfeed.exe", {"demo", "extra"}, nullptr, "demo takes no values"},
        BadCall{"sensorfeed.exe", {"demo", "--interval", "0"}, nullptr, "--interval '0'"},
        BadCall{"sensorfeed.exe", {"demo", "--interval"}, nullptr, "--interval needs"},
        BadCall{"sensorfeed.exe", {"demo", "--for", "-1"}, nullptr, "--for '-1'"},
        BadCall{"sensorfeed.exe", {"demo", "--loop"}, nullptr, "--loop does not apply to demo (only to replay)"},
        BadCall{"sensorfeed.exe", {"demo", "--fast"}, nullptr, "unknown option '--fast'"},
        BadCall{"sensorfeed.exe", {"replay"}, nullptr, "replay needs exactly one CSV file"},
        BadCall{"sensorfeed.exe", {"replay", "FILE"}, nullptr, "cannot open 'FILE'"},
        // What is wrong inside a replay file is the file's fault, with its own
        // exit code: feed_test's ReplayRefuses.
        BadCall{"sensorhost.exe", {"show"}, nullptr, "unknown command 'show'"},
        BadCall{"sensorhost.exe", {"list", "extra"}, nullptr, "unexpected argument 'extra'"},
        BadCall{"sensorhost.exe", {"sample", "--format", "xml"}, nullptr, "--format 'xml' is neither csv nor json"},
        BadCall{"sensorhost.exe", {"sample", "--count", "0"}, nullptr, "--count '0'"},
        BadCall{"sensorhost.exe", {"watch", "--interval", "fast"}, nullptr, "--interval 'fast'"},
        BadCall{"sensorhost.exe", {"watch", "--module"}, nullptr, "--module needs a value"},
        BadCall{"sensorhost.exe", {"watch", "--module", ""}, nullptr, "--module needs a value, not an empty one"},
        BadCall{"sensorhost.exe", {"list", "--module="}, nullptr, "--module needs a value after '='"},
        BadCall{"sensorhost.exe", {"list", "--format", "json"}, nullptr, "--format does not apply to list"},
        BadCall{"sensorhost.exe", {"watch", "--format=csv"}, nullptr, "--format does not apply to watch"},
        BadCall{"sensorhost.exe", {"list", "--count", "3"}, nullptr, "--count does not apply to list"},
        BadCall{"sensorhost.exe", {"sample", "--count=2", "--count=3"}, nullptr, "--count is given twice"},
        BadCall{"sensorhost.exe", {"help", "show"}, nullptr, "unknown command 'show'"},
        BadCall{"sensorhost.exe", {"list", "--wait", "5s"}, nullptr, "--wait '5s' is not a number of seconds (--wait 5)"},
        BadCall{"sensorhost.exe", {"config", "check", "--format", "xml"}, nullptr, "--format 'xml' is neither text nor gnu"},
        BadCall{"sensorhost.exe", {"config", "init", "--format=gnu"}, nullptr, "--format applies to config check only"},
        BadCall{"sensorfeed.exe", {"set", "fan0=0x10"}, nullptr, "'0x10' is not a number"},
        BadCall{"sensorfeed.exe", {"set", "temp0=inf"}, nullptr, "'inf' is not a number"},
        BadCall{"sensorfeed.exe", {"set", "temp0= 5"}, nullptr, "' 5' is not a number"},
        BadCall{"sensorfeed.exe", {"set", "temp0=45,5"}, nullptr, "'45,5' is not a number: write a dot, temp0=45.5"},
        BadCall{"sensorfeed.exe", {"set", "volt1=-1,25e1"}, nullptr, "is not a number: write a dot, volt1=-1.25e1"},
        BadCall{"sensorfeed.exe", {"set", "fan0=1,500"}, nullptr, "'1,500' is not a number: write fan0=1500, without a separator"},
        BadCall{"sensorfeed.exe", {"set", "fan0=1,5"}, nullptr, "is not a number: write a dot, fan0=1.5"},
        BadCall{"sensorfeed.exe", {"set", "temp0=1,500"}, nullptr, "is not a number: write a dot, temp0=1.500"},
        BadCall{"sensorhost.exe", {"--count", "3"}, nullptr, "--count does not apply to list"},
        BadCall{"sensorhost.exe", {"record", "--out", "x.csv", "--keep", "5"}, nullptr,
                "--keep applies to a rotated recording: give --rotate too"},
        BadCall{"sensorfeed.exe", {"set", "temp0=1", "--loop"}, nullptr, "--loop does not apply to set"},
        BadCall{"sensorfeed.exe", {"demo", "--interval="}, nullptr, "--interval needs a value after '='"},
        BadCall{"sensorfeed.exe", {"demo", "--loop=yes"}, nullptr, "--loop takes no value"}));

// A command that names a slot twice, or a value that 32 bits of the block's
// units cannot hold, is refused before anything is published; were it
// taken, the feed would end by itself.
INSTANTIATE_TEST_SUITE_P(
    SetRefuses, BadArguments,
    ::testing::Values(
        BadCall{"sensorfeed.exe", {"set", "temp0=1", "temp0=2", "--for", "1"}, nullptr, "'temp0=2': temp0 is given twice"},
        BadCall{"sensorfeed.exe", {"set", "fan1=1", "volt1=2", "fan1=1", "--for", "1"}, nullptr,
                "'fan1=1': fan1 is given twice"},
        BadCall{"sensorfeed.exe", {"set", "temp0=1e9", "--for", "1"}, nullptr,
                "'temp0=1e9': the block holds temperatures from -21474836.48 to 21474836.47 \xC2\xB0" "C"},
        BadCall{"sensorfeed.exe", {"set", "volt31=-21474836.49", "--for", "1"}, nullptr,
                "the block holds voltages from -21474836.48 to 21474836.47 V"},
        BadCall{"sensorfeed.exe", {"set", "fan0=2147483648", "--for", "1"}, nullptr,
                "'fan0=2147483648': the block holds fans from -2147483648 to 2147483647 RPM"},
        BadCall{"sensorfeed.exe", {"set", "fan0=1e300", "--for", "1"}, nullptr, "the block holds fans from"}));

// Readings frozen for --stale seconds mean a producer that stopped, unless
// the producer is a sensorfeed, which says that it runs: its values are
// constant by design.
TEST_F(Tools, SampleCallsFrozenReadingsStaleUnlessASensorfeedRuns) {
    const std::vector<std::string> sample = HostArgs({"sample", "--format", "json", "--interval", "100", "--stale",
                                                      "0.5", "--count", "12"});
    {
        hwtest::TestBlock block;  // a producer of its own, without sensorfeed's mark
        block.SetReading(hwtest::Kind::Temperature, 0, 4000);
        block.SetCounts(1, 0, 0);
        const auto r = hwtest::Run(Host, sample);
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        const auto lines = Lines(r.out);
        ASSERT_EQ(lines.size(), 12u);
        EXPECT_NE(lines.front().find("\"stale\":false"), std::string::npos) << lines.front();
        EXPECT_NE(lines.back().find("\"stale\":true"), std::string::npos) << "1.1 s without a change: " << lines.back();
    }
    ASSERT_TRUE(WaitFor([] { return !BlockExists(); }, 10000));
    auto feed = StartFeed({"set", "temp0=40"});
    const auto r = hwtest::Run(Host, sample);
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    for (const std::string& line : Lines(r.out)) {
        EXPECT_NE(line.find("\"stale\":false"), std::string::npos) << "sensorfeed set runs: " << line;
    }
}

// A sensorfeed's constant values are no outage while it runs, however long
// they stay; once it ends, that is told at once, not after the stale time.
TEST_F(Tools, AFeedsConstantValuesAreSteadyAndItsEndIsToldAtOnce) {
    auto feed = StartFeed({"set", "temp0=40"});
    Process sample(Host, HostArgs({"sample", "--format", "json", "--interval", "100", "--stale", "3"}));
    ASSERT_TRUE(WaitFor([&] { return Lines(sample.OutSoFar()).size() >= 40; }, 60000)) << sample.ErrSoFar();
    feed->Kill();
    const std::size_t atKill = Lines(sample.OutSoFar()).size();
    ASSERT_TRUE(WaitFor([&] { return Lines(sample.OutSoFar()).size() >= atKill + 3; }, 60000));
    sample.Kill();
    const auto lines = Lines(sample.OutSoFar());
    for (std::size_t i = 0; i + 1 < atKill; ++i) {
        EXPECT_NE(lines[i].find("\"stale\":false"), std::string::npos) << "while the feed runs: " << lines[i];
    }
    EXPECT_NE(lines[atKill - 2].find("\"producer\":\"steady\""), std::string::npos)
        << "4 s unchanged, from a feed that runs: " << lines[atKill - 2];
    // The line being taken at the kill may be either; the next is not.
    EXPECT_NE(lines[atKill + 1].find("\"stale\":true,\"producer\":\"ended\""), std::string::npos)
        << "the feed just ended: " << lines[atKill + 1];
    EXPECT_NE(lines[atKill + 1].find("\"value\":null"), std::string::npos) << lines[atKill + 1];
}

// A producer restarted with other sensors: JSON lines follow it, loading the
// module anew; CSV, whose header names the sources, ends and says why.
TEST_F(Tools, SampleFollowsAProducerRestartedWithOtherSensors) {
    auto feed = StartFeed({"set", "temp0=40", "volt0=12", "fan0=900"});
    Process json(Host, HostArgs({"sample", "--format", "json", "--interval", "50"}));
    Process csv(Host, HostArgs({"sample", "--interval", "50"}));
    ASSERT_TRUE(WaitFor([&] { return Lines(json.OutSoFar()).size() >= 2 && Lines(csv.OutSoFar()).size() >= 3; }, 20000))
        << json.ErrSoFar() << csv.ErrSoFar();
    feed->Kill();  // the hosts keep the block; the next feed takes it over
    feed = std::make_unique<Process>(Feed, std::vector<std::string>{"set", "fan0=1234"});
    // Until the module is loaded again, its old catalogue reads the new
    // feed's slots; then the lines hold the one source there is.
    const std::string followed = "\"sources\":[{\"index\":0,\"name\":\"FAN0\",\"unit\":\"RPM\",\"value\":1234}]}";
    ASSERT_TRUE(WaitFor([&] { return json.OutSoFar().find(followed) != std::string::npos; }, 30000))
        << json.OutSoFar() << json.ErrSoFar();
    EXPECT_NE(json.ErrSoFar().find("the producer now publishes 1 source (Temp0 (\xC2\xB0" "C), VIN0 (V) went)"),
              std::string::npos)
        << json.ErrSoFar();
    EXPECT_NE(Lines(json.OutSoFar()).front().find("\"name\":\"VIN0\""), std::string::npos);

    const auto ended = csv.Wait(30000);
    EXPECT_EQ(ended.exitCode, 1u);
    EXPECT_NE(ended.err.find("the producer now publishes 1 source (Temp0 (\xC2\xB0" "C), VIN0 (V) went), not the 3 of "
                             "this header"),
              std::string::npos)
        << ended.err;
    for (const std::string& row : Lines(ended.out)) {
        EXPECT_TRUE(row.rfind("time,", 0) == 0 || std::count(row.begin(), row.end(), ',') == 3) << row;
    }
}

TEST_F(Tools, AClosedPipeEndsSampleAtOnceAndQuietly) {
    auto feed = StartFeed({"set", "temp0=40"});
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &sa, 0));
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    Process host(Host, HostArgs({"sample", "--interval", "50"}), writeEnd);
    CloseHandle(writeEnd);
    // Like "| head -2": two lines, then the reader goes.
    std::string got;
    char buffer[256];
    DWORD n = 0;
    while (std::count(got.begin(), got.end(), '\n') < 2 && ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        got.append(buffer, n);
    }
    CloseHandle(readEnd);
    const auto r = host.Wait(30000);
    EXPECT_FALSE(r.timedOut) << "sample went on writing into a closed pipe";
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_EQ(r.err, "");
}

TEST_F(Tools, AFullOutputEndsSampleWithAMessage) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // Wine reaches the Unix device that is always full through its Z: drive.
    HANDLE full = CreateFileA("Z:\\dev\\full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                              OPEN_EXISTING, 0, nullptr);
    if (full == INVALID_HANDLE_VALUE) {
        GTEST_SKIP() << "no always-full device on this system";
    }
    auto feed = StartFeed({"set", "temp0=40"});
    Process host(Host, HostArgs({"sample", "--count", "3", "--interval", "10"}), full);
    CloseHandle(full);
    const auto r = host.Wait(30000);
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_NE(r.err.find("sensorhost: cannot write the output"), std::string::npos) << r.err;
}

// A folder that the ANSI code page cannot name: the module, its
// configuration and a replay file there, and messages that name it right.
TEST_F(Tools, PathsOutsideTheAnsiCodePageWork) {
    const std::string folder = module.Folder() + "\xE6\x84\x9F\xE6\xB8\xAC\xE5\x99\xA8 \xC3\x9Cn\xC3\xAF\\";
    const std::wstring wide = hwtest::Wide(folder);
    ASSERT_TRUE(CreateDirectoryW(wide.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(hwtest::Wide(module.ModulePath()).c_str(), (wide + L"hwsensors.dll").c_str(), FALSE));
    {
        HANDLE cfg = CreateFileW((wide + L"hwsensors.cfg").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        const char text[] = "[FANS]\nFAN0=Pump\n";
        DWORD written = 0;
        WriteFile(cfg, text, sizeof text - 1, &written, nullptr);
        CloseHandle(cfg);
        HANDLE csv = CreateFileW((wide + L"replay.csv").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        const char rows[] = "fan0\n1234\n";
        WriteFile(csv, rows, sizeof rows - 1, &written, nullptr);
        CloseHandle(csv);
    }
    {
        auto feed = StartFeed({"replay", folder + "replay.csv"});
        const auto r = hwtest::Run(Host, {"sample", "--count", "1", "--module", folder + "hwsensors.dll"});
        EXPECT_EQ(r.exitCode, 0u) << r.err;
        EXPECT_EQ(r.out.substr(r.out.find(',')), ",Pump (RPM)\n" + r.out.substr(r.out.find('\n') + 1, 24) + ",1234\n")
            << r.out;
        const auto missing = hwtest::Run(Host, {"list", "--module", folder + "none.dll"});
        EXPECT_EQ(missing.exitCode, 3u);
        EXPECT_NE(missing.err.find("no module at " + folder + "none.dll"), std::string::npos) << missing.err;
    }
    for (const wchar_t* f : {L"hwsensors.dll", L"hwsensors.cfg", L"replay.csv"}) {
        DeleteFileW((wide + f).c_str());
    }
    RemoveDirectoryW(wide.c_str());
}

struct GoodCall {
    const char* tool;
    std::vector<std::string> args;
    const char* out;  // what standard output holds
};

void PrintTo(const GoodCall& c, std::ostream* os) {
    *os << c.tool;
    for (const auto& a : c.args) {
        *os << ' ' << a;
    }
}

class HelpAndVersion : public Tools, public ::testing::WithParamInterface<GoodCall> {};

TEST_P(HelpAndVersion, PrintTheirTextAndExit0) {
    const auto r = hwtest::Run(ToolPath(GetParam().tool), GetParam().args);
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_NE(r.out.find(GetParam().out), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, HelpAndVersion,
    ::testing::Values(GoodCall{"sensorhost.exe", {"--version"}, sizeof(void*) == 8 ? "sensorhost 1.0.0 (64-bit)\n"
                                                                                     : "sensorhost 1.0.0 (32-bit)\n"},
                      GoodCall{"sensorfeed.exe", {"--version"}, sizeof(void*) == 8 ? "sensorfeed 1.0.0 (64-bit)\n"
                                                                                     : "sensorfeed 1.0.0 (32-bit)\n"},
                      GoodCall{"sensorhost.exe", {"help", "help"}, "  help COMMAND  what a command does"},
                      GoodCall{"sensorhost.exe", {"help"}, "usage: sensorhost [COMMAND]"},
                      GoodCall{"sensorhost.exe", {"--help"}, "usage: sensorhost [COMMAND]"},
                      GoodCall{"sensorhost.exe", {"help", "sample"}, "usage: sensorhost sample"},
                      GoodCall{"sensorhost.exe", {"watch", "--help"}, "usage: sensorhost watch"},
                      GoodCall{"sensorfeed.exe", {"help"}, "usage: sensorfeed COMMAND"},
                      GoodCall{"sensorfeed.exe", {"help", "replay"}, "usage: sensorfeed replay"},
                      GoodCall{"sensorfeed.exe", {"set", "-h"}, "usage: sensorfeed set"}));

// The exit codes a help closes with: the number before each "N words".
static std::vector<int> ExitCodesOfHelp(const std::string& help) {
    std::vector<int> codes;
    const std::size_t at = help.find("exit codes:");
    if (at == std::string::npos) {
        return codes;
    }
    const std::string text = help.substr(at);
    const std::regex code("(?:: |, |\n  |\\()([0-9]+) ");
    for (auto m = std::sregex_iterator(text.begin(), text.end(), code); m != std::sregex_iterator(); ++m) {
        codes.push_back(std::stoi((*m)[1].str()));
    }
    return codes;
}

// --- exit codes: what each command returns, and what its help says of it ---

// Where a command is run.
enum class Setting {
    Nothing,   // no producer
    Feed,      // a feed publishing temp0=40
    Squatted,  // an event holds the block's name, so that no producer can make it
    FeedBadThresholds,  // a feed, and a [Thresholds] line beside the module that is no rule
};

// A command in a setting, and the code it ends with. In its arguments
// MODULE is the module; NOWHERE a path where no file is; FOREIGN a system
// DLL; BROKEN the module importing a DLL that is not there; GOOD.csv a
// recording; BAD.csv a file that is none; CHART a file that exists; NEW.csv
// and NEW.svg files that do not; GOOD.cfg and BAD.cfg configuration files
// without and with a finding.
struct ExitCase {
    const char* name;
    const char* tool;
    Setting setting;
    std::vector<std::string> args;  // the command first
    int code;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

const ExitCase ExitCases[] = {
    {"ListDone", "sensorhost", Setting::Feed, {"list", "--module", "MODULE"}, 0},
    {"ListOtherFailure", "sensorhost", Setting::Nothing, {"list", "--module", "BROKEN"}, 1},
    {"ListBadArguments", "sensorhost", Setting::Nothing, {"list", "extra"}, 2},
    {"ListNoModule", "sensorhost", Setting::Nothing, {"list", "--module", "NOWHERE"}, 3},
    {"ListNoProducer", "sensorhost", Setting::Nothing, {"list", "--module", "MODULE"}, 4},
    {"ListNotAModule", "sensorhost", Setting::Nothing, {"list", "--module", "FOREIGN"}, 5},
    {"WatchDone", "sensorhost", Setting::Feed, {"watch", "--for", "0.3", "--module", "MODULE"}, 0},
    {"WatchOtherFailure", "sensorhost", Setting::Nothing, {"watch", "--module", "BROKEN"}, 1},
    {"WatchBadArguments", "sensorhost", Setting::Nothing, {"watch", "--interval", "fast"}, 2},
    {"WatchNoModule", "sensorhost", Setting::Nothing, {"watch", "--module", "NOWHERE"}, 3},
    {"WatchNoProducer", "sensorhost", Setting::Nothing, {"watch", "--module", "MODULE"}, 4},
    {"WatchNotAModule", "sensorhost", Setting::Nothing, {"watch", "--module", "FOREIGN"}, 5},
    {"WatchBadInput", "sensorhost", Setting::FeedBadThresholds, {"watch", "--module", "MODULE"}, 6},
    {"WatchAlarm", "sensorhost", Setting::Feed, {"watch", "--alarm", "Temp0>30", "--alarm-exit", "--module", "MODULE"}, 7},
    {"SampleDone", "sensorhost", Setting::Feed, {"sample", "--count", "1", "--module", "MODULE"}, 0},
    {"SampleOtherFailure", "sensorhost", Setting::Nothing, {"sample", "--module", "BROKEN"}, 1},
    {"SampleBadArguments", "sensorhost", Setting::Nothing, {"sample", "--format", "xml"}, 2},
    {"SampleNoModule", "sensorhost", Setting::Nothing, {"sample", "--module", "NOWHERE"}, 3},
    {"SampleNoProducer", "sensorhost", Setting::Nothing, {"sample", "--module", "MODULE"}, 4},
    {"SampleNotAModule", "sensorhost", Setting::Nothing, {"sample", "--module", "FOREIGN"}, 5},
    {"SampleBadInput", "sensorhost", Setting::FeedBadThresholds, {"sample", "--module", "MODULE"}, 6},
    {"SampleAlarm", "sensorhost", Setting::Feed, {"sample", "--alarm", "Temp0>30", "--alarm-exit", "--module", "MODULE"}, 7},
    {"RecordDone", "sensorhost", Setting::Feed, {"record", "--out", "NEW.csv", "--count", "1", "--module", "MODULE"}, 0},
    {"RecordOtherFailure", "sensorhost", Setting::Nothing, {"record", "--out", "NEW.csv", "--module", "BROKEN"}, 1},
    {"RecordBadArguments", "sensorhost", Setting::Nothing, {"record", "--out", "NEW.csv", "--interval", "fast"}, 2},
    {"RecordNoModule", "sensorhost", Setting::Nothing, {"record", "--out", "NEW.csv", "--module", "NOWHERE"}, 3},
    {"RecordNoProducer", "sensorhost", Setting::Nothing, {"record", "--out", "NEW.csv", "--module", "MODULE"}, 4},
    {"RecordNotAModule", "sensorhost", Setting::Nothing, {"record", "--out", "NEW.csv", "--module", "FOREIGN"}, 5},
    {"RecordBadInput", "sensorhost", Setting::Feed, {"record", "--out", "BAD.csv", "--append", "--module", "MODULE"}, 6},
    {"RecordAlarm", "sensorhost", Setting::Feed,
     {"record", "--out", "NEW.csv", "--alarm", "Temp0>30", "--alarm-exit", "--module", "MODULE"}, 7},
    {"PlotDone", "sensorhost", Setting::Nothing, {"plot", "GOOD.csv", "--out", "NEW.svg"}, 0},
    {"PlotOtherFailure", "sensorhost", Setting::Nothing, {"plot", "GOOD.csv", "--out", "CHART"}, 1},
    {"PlotBadArguments", "sensorhost", Setting::Nothing, {"plot", "GOOD.csv", "--out", "NEW.svg", "--kind", "all"}, 2},
    {"PlotBadInput", "sensorhost", Setting::Nothing, {"plot", "BAD.csv", "--out", "NEW.svg"}, 6},
    {"ExportDone", "sensorhost", Setting::Nothing, {"export", "GOOD.csv", "--out", "NEW.csv"}, 0},
    {"ExportOtherFailure", "sensorhost", Setting::Nothing, {"export", "GOOD.csv", "--out", "CHART"}, 1},
    {"ExportBadArguments", "sensorhost", Setting::Nothing, {"export", "GOOD.csv", "--out", "NEW.csv", "--decimal", ";"}, 2},
    {"ExportBadInput", "sensorhost", Setting::Nothing, {"export", "BAD.csv", "--out", "NEW.csv"}, 6},
    {"ConfigDone", "sensorhost", Setting::Nothing, {"config", "check", "GOOD.cfg"}, 0},
    {"ConfigFindings", "sensorhost", Setting::Nothing, {"config", "check", "BAD.cfg"}, 1},
    {"ConfigBadArguments", "sensorhost", Setting::Nothing, {"config", "show"}, 2},
    {"ConfigNoModule", "sensorhost", Setting::Nothing, {"config", "init", "--module", "NOWHERE"}, 3},
    {"ConfigNoProducer", "sensorhost", Setting::Nothing, {"config", "init", "--module", "MODULE"}, 4},
    {"ConfigNotAModule", "sensorhost", Setting::Nothing, {"config", "init", "--module", "FOREIGN"}, 5},
    {"ConfigBadInput", "sensorhost", Setting::Nothing, {"config", "check", "NOWHERE"}, 6},
    {"ServeOtherFailure", "sensorhost", Setting::Nothing, {"serve", "--listen", "127.0.0.1:0", "--module", "BROKEN"}, 1},
    {"ServeBadArguments", "sensorhost", Setting::Nothing, {"serve", "--listen", "anywhere"}, 2},
    {"ServeNoModule", "sensorhost", Setting::Nothing, {"serve", "--listen", "127.0.0.1:0", "--module", "NOWHERE"}, 3},
    {"ServeNoProducer", "sensorhost", Setting::Nothing, {"serve", "--listen", "127.0.0.1:0", "--module", "MODULE"}, 4},
    {"ServeNotAModule", "sensorhost", Setting::Nothing, {"serve", "--listen", "127.0.0.1:0", "--module", "FOREIGN"}, 5},
    {"ServeBadInput", "sensorhost", Setting::FeedBadThresholds, {"serve", "--listen", "127.0.0.1:0", "--module", "MODULE"}, 6},
    {"ServiceBadArguments", "sensorhost", Setting::Nothing, {"service", "restart"}, 2},
    {"AutostartBadArguments", "sensorhost", Setting::Nothing, {"autostart", "restart"}, 2},
    // The thresholds are checked at the prompt, before anything is set up.
    {"ServiceBadInput", "sensorhost", Setting::FeedBadThresholds,
     {"service", "install", "--listen", "127.0.0.1:0", "--module", "MODULE"}, 6},
    {"AutostartBadInput", "sensorhost", Setting::FeedBadThresholds,
     {"autostart", "install", "--listen", "127.0.0.1:0", "--module", "MODULE"}, 6},
    {"DemoDone", "sensorfeed", Setting::Nothing, {"demo", "--for", "0.2"}, 0},
    {"DemoOtherFailure", "sensorfeed", Setting::Squatted, {"demo", "--for", "0.2"}, 1},
    {"DemoBadArguments", "sensorfeed", Setting::Nothing, {"demo", "extra"}, 2},
    {"DemoBlockOwned", "sensorfeed", Setting::Feed, {"demo", "--for", "0.2"}, 3},
    {"SetDone", "sensorfeed", Setting::Nothing, {"set", "temp0=1", "--for", "0.2"}, 0},
    {"SetOtherFailure", "sensorfeed", Setting::Squatted, {"set", "temp0=1", "--for", "0.2"}, 1},
    {"SetBadArguments", "sensorfeed", Setting::Nothing, {"set"}, 2},
    {"SetBlockOwned", "sensorfeed", Setting::Feed, {"set", "temp0=1", "--for", "0.2"}, 3},
    {"ReplayDone", "sensorfeed", Setting::Nothing, {"replay", "GOOD.csv", "--for", "0.2"}, 0},
    {"ReplayOtherFailure", "sensorfeed", Setting::Squatted, {"replay", "GOOD.csv", "--for", "0.2"}, 1},
    {"ReplayBadArguments", "sensorfeed", Setting::Nothing, {"replay"}, 2},
    {"ReplayBlockOwned", "sensorfeed", Setting::Feed, {"replay", "GOOD.csv", "--for", "0.2"}, 3},
    {"ReplayBadInput", "sensorfeed", Setting::Nothing, {"replay", "BAD.csv"}, 6},
};

// The codes that other suites see a command end with, where this one cannot
// bring them about.
struct ExitSeenElsewhere {
    const char* command;
    std::vector<int> codes;
    const char* where;
};

const ExitSeenElsewhere SensorhostCodesSeenElsewhere[] = {
    {"serve", {0}, "tests/serve_stops.sh: Ctrl+C"},
    {"serve", {8}, "serve_test: a port in use"},
    {"service", {0, 1, 3, 5, 6, 8, 10, 11}, "tests/service_test.py"},
    // Under Wine every process may use the service manager.
    {"service", {9}, "Windows alone: a prompt that is not an administrator's"},
    {"autostart", {0, 1, 3, 5, 8, 10, 11}, "tests/autostart_test.py"},
};

// Every code that a command of `tool` is seen to end with, ascending; of all
// its commands for "".
std::vector<int> ExitCodesSeen(const std::string& tool, const std::string& command) {
    std::vector<int> codes;
    for (const ExitCase& c : ExitCases) {
        if (c.tool == tool && (command.empty() || c.args[0] == command)) {
            codes.push_back(c.code);
        }
    }
    for (const ExitSeenElsewhere& e : SensorhostCodesSeenElsewhere) {
        if (tool == "sensorhost" && (command.empty() || e.command == command)) {
            codes.insert(codes.end(), e.codes.begin(), e.codes.end());
        }
    }
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    return codes;
}

// A help's exit codes in the words of the tools' one table: each code it
// lists followed by that table's words for it, whole on its line.
void ExpectTheTablesWords(const std::string& tool, const std::string& help) {
    const std::size_t at = help.find("exit codes:");
    ASSERT_NE(at, std::string::npos) << help;
    std::string joined = help.substr(at);
    for (std::size_t wrap = joined.find("\n  "); wrap != std::string::npos; wrap = joined.find("\n  ", wrap)) {
        joined.replace(wrap, 3, " ");
    }
    for (const int code : ExitCodesOfHelp(help)) {
        const char* words = hwtools::MeaningOfExitCode(tool, code);
        ASSERT_NE(words, nullptr) << tool << " has no exit code " << code << ":\n" << help;
        const std::string item = std::to_string(code) + " " + words;
        EXPECT_TRUE(joined.find(": " + item + ",") != std::string::npos || joined.find(", " + item + ",") != std::string::npos ||
                    joined.find(" " + item + "\n") != std::string::npos)
            << "'" << item << "' is not in:\n" << help;
    }
}

class ExitCodes : public Tools, public ::testing::WithParamInterface<ExitCase> {};

// Each command ends with the code the table of situations says, and its help
// lists that code in the table's words.
TEST_P(ExitCodes, AreThoseTheHelpLists) {
    const ExitCase& c = GetParam();
    const std::string folder = module.Folder();
    std::unique_ptr<Process> feed;
    hwsupport::unique_handle squatter;
    if (c.setting == Setting::Feed || c.setting == Setting::FeedBadThresholds) {
        feed = StartFeed({"set", "temp0=40"});
    }
    if (c.setting == Setting::FeedBadThresholds) {
        module.WriteConfig("[Thresholds]\r\nTemp0>hot\r\n");
    } else if (c.setting == Setting::Squatted) {
        squatter.reset(CreateEventA(nullptr, TRUE, FALSE, HWSENSORS_BLOCK_NAME));
        ASSERT_TRUE(squatter);
    }
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(folder + name, std::ios::binary) << text;
        return folder + name;
    };
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        if (a == "MODULE") {
            args.push_back(module.ModulePath());
        } else if (a == "NOWHERE") {
            args.push_back(folder + "nothere.dll");
        } else if (a == "FOREIGN") {
            char system[MAX_PATH];
            ASSERT_NE(GetSystemDirectoryA(system, MAX_PATH), 0u);
            args.push_back(std::string(system) + "\\version.dll");
        } else if (a == "BROKEN") {
            std::string bytes = hwtest::FileText(module.ModulePath());
            const auto dependency = bytes.find("msvcrt.dll");
            ASSERT_NE(dependency, std::string::npos);
            args.push_back(write("broken.dll", bytes.replace(dependency, 10, "nothere.dl")));
        } else if (a == "GOOD.csv") {
            args.push_back(write(a, "time,T (\xC2\xB0" "C)\n2026-06-01T10:00:00.000Z,40\n2026-06-01T10:00:01.000Z,41\n"));
        } else if (a == "BAD.csv") {
            args.push_back(write(a, "not a recording\n"));
        } else if (a == "CHART") {
            args.push_back(write("chart.svg", "<svg/>\n"));
        } else if (a == "GOOD.cfg") {
            args.push_back(write(a, "[TEMPS]\nTemp0=CPU\n"));
        } else if (a == "BAD.cfg") {
            args.push_back(write(a, "[TEMPS]\nbogus=1\n"));
        } else if (a == "NEW.csv" || a == "NEW.svg") {
            args.push_back(folder + a);
        } else {
            args.push_back(a);
        }
    }
    const std::string tool = ToolPath(std::string(c.tool) + ".exe");
    const auto r = hwtest::Run(tool, args, 30000);
    EXPECT_EQ(r.exitCode, static_cast<DWORD>(c.code)) << r.err;
    const auto help = hwtest::Run(tool, {"help", c.args[0]});
    ASSERT_EQ(help.exitCode, 0u) << help.err;
    const std::vector<int> listed = ExitCodesOfHelp(help.out);
    EXPECT_NE(std::find(listed.begin(), listed.end(), c.code), listed.end()) << help.out;
    ExpectTheTablesWords(c.tool, help.out);
}

INSTANTIATE_TEST_SUITE_P(Table, ExitCodes, ::testing::ValuesIn(ExitCases),
                         [](const ::testing::TestParamInfo<ExitCase>& c) { return std::string(c.param.name); });

struct Help {
    const char* tool;
    const char* command;
    std::vector<std::string> options;
};

void PrintTo(const Help& h, std::ostream* os) { *os << h.tool << " help " << h.command; }

class EveryHelp : public Tools, public ::testing::WithParamInterface<Help> {};

// Each command's help is made from its entry: it names every option the
// command takes, closes with the exit codes it is seen to end with and no
// other, in the words of the tools' one table, and fits a window of 80
// columns.
TEST_P(EveryHelp, NamesItsOptionsAndExitCodesInEightyColumns) {
    const Help& h = GetParam();
    std::vector<std::string> args = {"help"};
    if (*h.command != '\0') {
        args.emplace_back(h.command);
    }
    const auto r = hwtest::Run(ToolPath(std::string(h.tool) + ".exe"), args);
    ASSERT_EQ(r.exitCode, 0u) << h.tool << " help " << h.command << ": " << r.err;
    for (const std::string& line : Lines(r.out)) {
        std::size_t columns = 0;
        for (const char c : line) {
            columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        }
        EXPECT_LE(columns, 79u) << h.tool << " help " << h.command << ": " << line;
    }
    for (const std::string& option : h.options) {
        EXPECT_NE(r.out.find("\n  " + option), std::string::npos) << h.tool << " help " << h.command << " lacks " << option;
    }
    EXPECT_EQ(ExitCodesOfHelp(r.out), ExitCodesSeen(h.tool, h.command)) << h.tool << " help " << h.command << ":\n" << r.out;
    ExpectTheTablesWords(h.tool, r.out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EveryHelp,
    ::testing::Values(
        Help{"sensorhost", "", {"--help", "--version"}},
        Help{"sensorhost", "list", {"--module", "--wait"}},
        Help{"sensorhost", "watch", {"--module", "--wait", "--interval", "--for", "--stale"}},
        Help{"sensorhost", "sample", {"--format", "--count", "--module", "--wait", "--interval", "--for", "--stale"}},
        Help{"sensorhost", "record", {"--out", "--append", "--force", "--rotate", "--count", "--module", "--interval", "--for"}},
        Help{"sensorhost", "plot", {"--out", "--force", "--kind", "--from", "--to"}},
        Help{"sensorhost", "export", {"--out", "--force", "--separator", "--decimal", "--milliseconds", "--utc", "--only"}},
        Help{"sensorhost", "config", {"--force", "--show", "--module", "--wait"}},
        Help{"sensorhost", "serve",
             {"--listen", "--module", "--wait", "--interval", "--history", "--stale", "--alarm", "--on-alarm",
              "--alarm-webhook"}},
        Help{"sensorhost", "service", {"--listen", "--module", "--wait"}},
        Help{"sensorhost", "autostart", {"--listen", "--module", "--wait"}},
        Help{"sensorfeed", "", {"--help", "--version"}},
        Help{"sensorfeed", "demo", {"--interval", "--for"}},
        Help{"sensorfeed", "set", {"--interval", "--for"}},
        Help{"sensorfeed", "replay", {"--loop", "--interval", "--for"}}),
    [](const ::testing::TestParamInfo<Help>& h) {
        return std::string(h.param.tool) + (*h.param.command != '\0' ? std::string("_") + h.param.command : std::string());
    });

TEST_F(Tools, OptionsTakeTheirValueAfterAnEqualsSignToo) {
    auto feed = StartFeed({"set", "fan0=1500", "--for=60"});
    const auto r = hwtest::Run(Host, {"sample", "--module=" + module.ModulePath(), "--count=1", "--format=json"});
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_NE(r.out.find("\"value\":1500"), std::string::npos) << r.out;
}

// Messages on a console are broken at spaces to fit its width, continuations
// indented; a progress line redrawn in place is never broken.
TEST(WrapLines, FitsMessagesToAWidth) {
    struct Case {
        std::string text;
        std::size_t width;
        std::string wrapped;
    };
    const Case cases[] = {
        {"short\n", 79, "short\n"},
        {"one two three four", 9, "one two\n  three\n  four"},
        {"one two\nthree four five six\n", 12, "one two\nthree four\n  five six\n"},
        {"a C:\\very\\long\\path\\without\\spaces b", 10, "a\n  C:\\very\\long\\path\\without\\spaces\n  b"},
        {"\rrecording: 12 rows, 00:00:12, 3.1 KB  ", 10, "\rrecording: 12 rows, 00:00:12, 3.1 KB  "},
        {"\xCE\xB8\xCE\xB8\xCE\xB8 \xCE\xB8\xCE\xB8\xCE\xB8", 7, "\xCE\xB8\xCE\xB8\xCE\xB8 \xCE\xB8\xCE\xB8\xCE\xB8"},
        {"\xCE\xB8\xCE\xB8\xCE\xB8 \xCE\xB8\xCE\xB8\xCE\xB8", 6, "\xCE\xB8\xCE\xB8\xCE\xB8\n  \xCE\xB8\xCE\xB8\xCE\xB8"},
        // An indented detail keeps its indent; its continuations go further.
        {"head\n  command: a b c d\n", 12, "head\n  command: a\n    b c d\n"},
        {"  a  b", 10, "  a  b"},
        // Wide characters take two cells of the width.
        {"\xE6\xB8\xA9\xE5\xBA\xA6 \xE6\xB8\xA9\xE5\xBA\xA6", 8, "\xE6\xB8\xA9\xE5\xBA\xA6\n  \xE6\xB8\xA9\xE5\xBA\xA6"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hwtools::WrapLines(c.text, c.width), c.wrapped) << c.text;
    }
}

// Messages quote lines of files: what they show must be text, whatever the
// file held.
TEST(QuoteLine, EscapesEveryByteOutsideWellFormedUtf8AndEveryControl) {
    struct Case {
        std::string in, out;
    };
    const std::string a60(60, 'a');
    std::string e60, ff60;
    for (int i = 0; i < 60; ++i) {
        e60 += "\xC3\xA9";
        ff60 += "\\xFF";
    }
    const Case cases[] = {
        {"", ""},
        {"plain text, 12.5", "plain text, 12.5"},
        // Well-formed, up to the edges of each form.
        {"Temp\xC3\xA9rature \xC2\xA0\xDF\xBF", "Temp\xC3\xA9rature \xC2\xA0\xDF\xBF"},
        {"\xE0\xA0\x80 \xE2\x82\xAC \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF",
         "\xE0\xA0\x80 \xE2\x82\xAC \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF"},
        {"\xF0\x90\x80\x80 \xF0\x9F\x98\x80 \xF3\xBF\xBF\xBF \xF4\x8F\xBF\xBF",
         "\xF0\x90\x80\x80 \xF0\x9F\x98\x80 \xF3\xBF\xBF\xBF \xF4\x8F\xBF\xBF"},
        // Controls: C0, DEL, C1 (U+0085 ends a line, U+009B starts an escape).
        {"\x01\x1B[31m\x7F", "\\x01\\x1B[31m\\x7F"},
        {"x\r\n", "x\\x0D\\x0A"},
        {"\xC2\x80 \xC2\x85 \xC2\x9B \xC2\x9F", "\\xC2\\x80 \\xC2\\x85 \\xC2\\x9B \\xC2\\x9F"},
        // Lead bytes that start nothing, lone continuation bytes.
        {"\xF5\x80\x80\x80 \xF8 \xFE\xFF \x80 \xBF", "\\xF5\\x80\\x80\\x80 \\xF8 \\xFE\\xFF \\x80 \\xBF"},
        // Overlong forms.
        {"\xC0\xAF \xC1\xBF", "\\xC0\\xAF \\xC1\\xBF"},
        {"\xE0\x80\xAF \xE0\x9F\xBF", "\\xE0\\x80\\xAF \\xE0\\x9F\\xBF"},
        {"\xF0\x80\x80\xAF \xF0\x8F\xBF\xBF", "\\xF0\\x80\\x80\\xAF \\xF0\\x8F\\xBF\\xBF"},
        // UTF-16 surrogates, alone and as a pair.
        {"\xED\xA0\x80 \xED\xBF\xBF", "\\xED\\xA0\\x80 \\xED\\xBF\\xBF"},
        {"\xED\xA0\xBD\xED\xB8\x80", "\\xED\\xA0\\xBD\\xED\\xB8\\x80"},
        // Above U+10FFFF.
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        // Cut short, at the end or by another byte; what follows is read afresh.
        {"a\xE2\x82", "a\\xE2\\x82"},
        {"\xC3", "\\xC3"},
        {"\xE2\x28\xA1", "\\xE2(\\xA1"},
        {"\xF0\x9F\x98 ok", "\\xF0\\x9F\\x98 ok"},
        // 60 characters or escapes, then the size.
        {a60, a60},
        {a60 + "b", a60 + "... (61 bytes)"},
        {e60 + "\xC3\xA9", e60 + "... (122 bytes)"},
        {std::string(70, '\xFF'), ff60 + "... (70 bytes)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hwtools::QuoteLine(c.in), c.out) << "input: " << ::testing::PrintToString(c.in);
    }
}

// Every reader of text tells well-formed UTF-8 and control characters by the
// same rule: against one worked out from the code points, for each first and
// second byte and the third and fourth bytes at the edges of their ranges,
// with every length cut short.
TEST(Text, SequencesAndControlsFollowTheirCodePoints) {
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    std::size_t wrong = 0;
    for (unsigned first = 0; first < 256; ++first) {
        for (unsigned second = 0; second < 256; ++second) {
            const std::size_t tails = first >= 0xE0 ? std::size(edges) : 1;
            for (std::size_t third = 0; third < tails; ++third) {
                for (std::size_t fourth = 0; fourth < tails; ++fourth) {
                    const std::string whole{static_cast<char>(first), static_cast<char>(second),
                                            static_cast<char>(edges[third]), static_cast<char>(edges[fourth])};
                    for (std::size_t size = 1; size <= whole.size(); ++size) {
                        const std::string s = whole.substr(0, size);
                        char32_t point = 0;
                        const std::size_t length = hwtest::DecodedUtf8(s, 0, point);
                        const bool control = length != 0 && hwtest::IsControlPoint(point);
                        const std::size_t sequence = hwtools::Utf8SequenceAt(s, 0), controlBytes = hwtools::ControlAt(s, 0);
                        if ((sequence != length || controlBytes != (control ? length : 0)) && ++wrong <= 10) {
                            ADD_FAILURE() << ::testing::PrintToString(s) << ": sequence " << sequence << ", control "
                                          << controlBytes << "; decoded " << length << (control ? ", a control" : "");
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// What each output makes of a lead byte that starts no sequence, beside a
// control: the byte after it is a character of its own, never swallowed.
struct ControlCase {
    const char* name;
    std::string in;
    std::string shown;   // WithoutControls: names on consoles and in recordings
    std::string quoted;  // QuoteLine: messages
    std::string label;   // LabelValue: /metrics
    std::string json;    // JsonString: sample --format json, serve's API
};

void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

class EveryOutput : public ::testing::TestWithParam<ControlCase> {};

TEST_P(EveryOutput, TellsControlsAndStrayBytesAlike) {
    const ControlCase& c = GetParam();
    EXPECT_EQ(hwtools::WithoutControls(c.in), c.shown);
    EXPECT_EQ(sensorhost::Printable(c.in), c.shown);
    EXPECT_EQ(hwtools::QuoteLine(c.in), c.quoted);
    EXPECT_EQ(hwtools::LabelValue(c.in), c.label);
    EXPECT_EQ(sensorhost::JsonString(c.in), c.json);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EveryOutput,
    ::testing::Values(
        ControlCase{"StrayLeadBeforeALetter", "\xC2" "A", "\xC2" "A", "\\xC2" "A", "\xEF\xBF\xBD" "A", "\"\xC2" "A\""},
        ControlCase{"StrayLeadBeforeEscape", "\xC2\x1B[2J", "\xC2?[2J", "\\xC2\\x1B[2J", "\xEF\xBF\xBD [2J",
                    "\"\xC2\\u001b[2J\""},
        ControlCase{"StrayLeadAtTheEnd", "a\xC2", "a\xC2", "a\\xC2", "a\xEF\xBF\xBD", "\"a\xC2\""},
        ControlCase{"C1NextLine", "x\xC2\x85y", "x?y", "x\\xC2\\x85y", "x y", "\"x\\u0085y\""},
        ControlCase{"C1ControlSequenceIntroducer", "\xC2\x9B" "31m", "?31m", "\\xC2\\x9B" "31m", " 31m",
                    "\"\\u009b31m\""},
        ControlCase{"NoBreakSpaceIsNoControl", "a\xC2\xA0" "b", "a\xC2\xA0" "b", "a\xC2\xA0" "b", "a\xC2\xA0" "b",
                    "\"a\xC2\xA0" "b\""},
        ControlCase{"Delete", "d\x7F", "d?", "d\\x7F", "d ", "\"d\\u007f\""}),
    [](const ::testing::TestParamInfo<ControlCase>& c) { return std::string(c.param.name); });

// --- watch's frame, the list's table and the alarms, as units ---

sensorhost::Source MakeSource(int index, const std::string& name, const char* unit, float lower, float upper,
                              float grid) {
    sensorhost::Source s;
    s.index = index;
    s.name = name;
    s.unit = unit;
    s.kind = hwsensors::KindOfAnsiUnit(std::string(unit) == "\xC2\xB0" "C" ? "\xB0" "C" : unit);
    s.minLimit = lower;
    s.maxLimit = upper;
    s.gridDim = grid;
    return s;
}

// The demo's 16 sources: 6 temperatures, 7 voltages, 3 fans.
std::vector<sensorhost::Source> DemoSources(const std::string& longName = "") {
    std::vector<sensorhost::Source> sources;
    for (int i = 0; i < 6; ++i) {
        sources.push_back(MakeSource(i, i == 0 && !longName.empty() ? longName : "Temp" + std::to_string(i),
                                     "\xC2\xB0" "C", -50, 90, 10));
    }
    for (int i = 0; i < 7; ++i) {
        sources.push_back(MakeSource(6 + i, "VIN" + std::to_string(i), "V", -15, 15, 2.5f));
    }
    for (int i = 0; i < 3; ++i) {
        sources.push_back(MakeSource(13 + i, "FAN" + std::to_string(i), "RPM", 1500, 4500, 100));
    }
    return sources;
}

std::size_t Cells(const std::string& line) { return sensorhost::DisplayWidth(line); }

// `cells` code points of a line from the cell `column` on.
std::string CellsOf(const std::string& line, std::size_t column, std::size_t cells) {
    std::string out;
    std::size_t cell = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const bool starts = (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
        if (starts && i > 0) {
            ++cell;
        }
        if (cell >= column + cells) {
            break;
        }
        if (cell >= column) {
            out += line[i];
        }
    }
    return out;
}

// The bracketed gauge of a row, or "" when it has none.
std::string GaugeOf(const std::string& line) {
    const auto open = line.find('[');
    const auto close = line.find(']', open);
    return open == std::string::npos || close == std::string::npos ? "" : line.substr(open, close - open + 1);
}

TEST(RunningExtremes, KeepMinAverageAndMaxUntilResetOrOtherSources) {
    sensorhost::RunningExtremes e;
    e.Add({40, 1000});
    e.Add({44, NAN});  // no reading counts for nothing
    e.Add({36, 3000});
    ASSERT_EQ(e.PerSource().size(), 2u);
    EXPECT_EQ(e.PerSource()[0].min, 36);
    EXPECT_EQ(e.PerSource()[0].max, 44);
    EXPECT_DOUBLE_EQ(e.PerSource()[0].Average(), 40);
    EXPECT_EQ(e.PerSource()[1].count, 2);
    EXPECT_DOUBLE_EQ(e.PerSource()[1].Average(), 2000);
    e.Reset();
    e.Add({50, 1200});
    EXPECT_EQ(e.PerSource()[0].min, 50);
    EXPECT_EQ(e.PerSource()[0].max, 50);
    EXPECT_EQ(e.PerSource()[1].count, 1);
    e.Add({1, 2, 3});  // a restarted producer with other sources
    ASSERT_EQ(e.PerSource().size(), 3u);
    EXPECT_EQ(e.PerSource()[0].min, 1);
    EXPECT_EQ(e.PerSource()[0].count, 1);
}

// One source a row at the widths people use: the extremes show wherever
// they fit, the limits go first as the width shrinks, the gauge grows with
// the width to its maximum, and no line reaches the last column.
TEST(WatchFrame, ShowsTheExtremesWhereTheWidthAllowsAndDropsTheLimitsFirst) {
    const auto sources = DemoSources();
    std::vector<double> values;
    sensorhost::RunningExtremes extremes;
    for (const auto& s : sources) {
        values.push_back((s.minLimit + s.maxLimit) / 2);
    }
    extremes.Add(values);
    std::vector<double> low = values, high = values;
    low[0] = 12.5;
    high[0] = 61.25;
    extremes.Add(low);
    extremes.Add(high);
    sensorhost::WatchMarks marks;
    marks.extremes = &extremes.PerSource();
    struct Case {
        int width;
        bool extremes, limits;
        std::size_t minGauge, maxGauge;  // the bar's cells, brackets excluded; 0: no gauge
    } const cases[] = {
        {200, true, true, sensorhost::MaxGaugeCells, sensorhost::MaxGaugeCells},
        {120, true, true, 41, sensorhost::MaxGaugeCells},
        {80, true, false, 20, 40},
        {60, false, false, 10, 40},
        {45, false, false, 10, 20},
        {30, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width));
        const auto screen = sensorhost::WatchFrame("12:00:00 +00:00  16 sources", sources, values, c.width, 35, marks);
        ASSERT_EQ(screen.lines.size(), 1 + (c.extremes ? 1u : 0u) + sources.size());
        for (const std::string& line : screen.lines) {
            EXPECT_LT(Cells(line), static_cast<std::size_t>(c.width)) << line;
        }
        const std::string& cpu = screen.lines[c.extremes ? 2 : 1];
        EXPECT_EQ(cpu.find("12.50") != std::string::npos && cpu.find("61.25") != std::string::npos &&
                      cpu.find("31.25") != std::string::npos,
                  c.extremes)
            << cpu;
        EXPECT_EQ(screen.lines[1].find("min") != std::string::npos, c.extremes) << screen.lines[1];
        EXPECT_EQ(cpu.find("-50..90") != std::string::npos, c.limits) << cpu;
        const std::string gauge = GaugeOf(cpu);
        const std::size_t bar = gauge.empty() ? 0 : gauge.size() - 2;
        EXPECT_GE(bar, c.minGauge) << cpu;
        EXPECT_LE(bar, c.maxGauge) << cpu;
    }
    // Without extremes (none yet) the row is as it was: no titles.
    const auto bare = sensorhost::WatchFrame("h", sources, values, 80, 25);
    EXPECT_EQ(bare.lines.size(), 1 + sources.size());
    EXPECT_NE(bare.lines[1].find("-50..90"), std::string::npos) << bare.lines[1];
}

// Values beyond their scale: in red where the console can colour them, an
// alarm's in white on red with a '!' before the row, and marked '<' or '>'
// in their gauge, or after the unit in columns too narrow for one.
TEST(WatchFrame, MarksValuesBeyondTheirLimitsAndAlarmsInEveryLayout) {
    const struct {
        std::size_t count;
        int width;
        bool gauge;
    } layouts[] = {{16, 80, true}, {96, 80, true}, {96, 60, false}};
    for (const auto& layout : layouts) {
        const std::size_t count = layout.count;
        SCOPED_TRACE(std::to_string(count) + " sources in " + std::to_string(layout.width) + " columns");
        std::vector<sensorhost::Source> sources;
        std::vector<double> values;
        for (std::size_t i = 0; i < count; ++i) {
            sources.push_back(MakeSource(static_cast<int>(i), "Temp" + std::to_string(i), "\xC2\xB0" "C", -50, 90, 10));
            values.push_back(20);
        }
        values[1] = 95.5;   // above
        values[2] = -60.25;  // below
        values[3] = 30;      // inside, but its alarm holds
        std::vector<bool> alarms(count, false);
        alarms[3] = true;
        sensorhost::WatchMarks marks;
        marks.alarms = &alarms;
        const auto screen = sensorhost::WatchFrame("h", sources, values, layout.width, 25, marks);
        ASSERT_EQ(screen.highlights.size(), 3u);
        const struct {
            const char* digits;
            sensorhost::Emphasis emphasis;
            char mark;
        } expected[] = {{"95.50", sensorhost::Emphasis::BeyondLimits, '>'},
                        {"-60.25", sensorhost::Emphasis::BeyondLimits, '<'},
                        {"30.00", sensorhost::Emphasis::Alarm, '!'}};
        for (std::size_t k = 0; k < 3; ++k) {
            const sensorhost::Highlight& h = screen.highlights[k];
            ASSERT_LT(h.line, screen.lines.size());
            const std::string& line = screen.lines[h.line];
            EXPECT_EQ(CellsOf(line, h.column, h.cells), expected[k].digits) << line;
            EXPECT_EQ(h.emphasis, expected[k].emphasis);
            if (expected[k].mark == '!') {
                EXPECT_NE(line.find("! 3 "), std::string::npos) << "the row or cell starts with '!': " << line;
            } else if (layout.gauge) {
                // The gauge of the value's own row or cell.
                EXPECT_NE(GaugeOf(CellsOf(line, h.column, line.size())).find(expected[k].mark), std::string::npos) << line;
            } else {
                // Compact: the mark follows the value's unit.
                EXPECT_EQ(CellsOf(line, h.column + h.cells, 6), std::string(" \xC2\xB0" "C  ") + expected[k].mark)
                    << line;
            }
        }
        for (const std::string& line : screen.lines) {
            EXPECT_LT(Cells(line), static_cast<std::size_t>(layout.width)) << line;
        }
    }
}

// `count` sources of the three kinds in the module's order, a third of
// each, named "sNNN" and padded with dots to `nameLength`, so that a name is
// found whole or cut on any line.
std::vector<sensorhost::Source> ManySources(std::size_t count, std::size_t nameLength) {
    std::vector<sensorhost::Source> sources;
    for (std::size_t i = 0; i < count; ++i) {
        char id[8];
        std::snprintf(id, sizeof id, "s%03u", static_cast<unsigned>(i));
        const std::string name = std::string(id) + std::string(nameLength > 4 ? nameLength - 4 : 0, '.');
        const int index = static_cast<int>(i);
        if (i < count / 3) {
            sources.push_back(MakeSource(index, name, "\xC2\xB0" "C", -50, 90, 10));
        } else if (i < 2 * count / 3) {
            sources.push_back(MakeSource(index, name, "V", -15, 15, 2.5f));
        } else {
            sources.push_back(MakeSource(index, name, "RPM", 1500, 4500, 100));
        }
    }
    return sources;
}

// Many sources in windows of the sizes people use and of a few they do
// not: every source is on one page and on one only, whatever the page asked
// for shows a page, no line reaches the last column and the frame leaves the
// last row free, and a name is cut only where no column of the window could
// hold it and its value. The header names the page and its keys, the last
// line --only; a frame of one page says neither.
TEST(WatchFrame, PagesShowEverySourceOnceAndNamesWholeWhereAColumnCanHoldThem) {
    struct Size {
        int width, height;
    } const sizes[] = {{80, 25}, {120, 35}, {60, 15}, {200, 50}, {40, 10}, {80, 6}, {132, 43}};
    for (const Size size : sizes) {
        for (const std::size_t count : {std::size_t{17}, std::size_t{40}, std::size_t{96}}) {
            for (const std::size_t nameLength : {std::size_t{6}, std::size_t{16}, std::size_t{31}}) {
                const std::string where = std::to_string(size.width) + "x" + std::to_string(size.height) + ", " +
                                          std::to_string(count) + " sources named in " +
                                          std::to_string(nameLength) + " characters";
                SCOPED_TRACE(where);
                const auto sources = ManySources(count, nameLength);
                std::vector<double> values;
                for (const auto& s : sources) {
                    values.push_back((s.minLimit + s.maxLimit) / 2);
                }
                sensorhost::RunningExtremes extremes;
                extremes.Add(values);
                sensorhost::WatchMarks marks;
                marks.extremes = &extremes.PerSource();
                marks.keys = true;
                const auto first = sensorhost::WatchFrame("12:00:00 +00:00", sources, values, size.width,
                                                          size.height, marks);
                ASSERT_GE(first.pages, 1u);
                // A name cut although a column of the window could hold it and
                // the index, value and unit beside it (3 + 1 + name + 1 + 14 + 1).
                const bool room = static_cast<std::size_t>(size.width - 1) >= nameLength + 20;
                std::vector<int> seen(count, 0);
                for (std::size_t page = 0; page < first.pages + 1; ++page) {
                    SCOPED_TRACE("page " + std::to_string(page));
                    marks.page = page;
                    const auto screen = sensorhost::WatchFrame("12:00:00 +00:00", sources, values, size.width,
                                                               size.height, marks);
                    EXPECT_EQ(screen.pages, first.pages);
                    EXPECT_EQ(screen.page, std::min(page, first.pages - 1)) << "one past the last shows the last";
                    EXPECT_LE(screen.lines.size(), static_cast<std::size_t>(size.height - 1));
                    for (const std::string& line : screen.lines) {
                        EXPECT_LT(Cells(line), static_cast<std::size_t>(size.width)) << line;
                    }
                    const std::string& header = screen.lines.front();
                    const bool paged = first.pages > 1;
                    EXPECT_EQ(header.find("page " + std::to_string(screen.page + 1) + " of " +
                                          std::to_string(first.pages) + " (PgDn/space, PgUp)") != std::string::npos,
                              paged && size.width >= 60)
                        << header;
                    if (paged && size.height >= 10) {
                        EXPECT_NE(screen.lines.back().find("--only"), std::string::npos) << screen.lines.back();
                    }
                    if (page == first.pages) {
                        break;  // the last again: counted once
                    }
                    std::size_t onPage = 0;
                    for (std::size_t i = 0; i < count; ++i) {
                        char id[8];
                        std::snprintf(id, sizeof id, "s%03u", static_cast<unsigned>(i));
                        for (const std::string& line : screen.lines) {
                            if (line.find(id) == std::string::npos) {
                                continue;
                            }
                            ++seen[i];
                            ++onPage;
                            if (room) {
                                EXPECT_NE(line.find(sources[i].name), std::string::npos)
                                    << "the name is cut: " << line;
                            }
                        }
                    }
                    EXPECT_EQ(onPage, screen.shown);
                }
                for (std::size_t i = 0; i < count; ++i) {
                    EXPECT_EQ(seen[i], 1) << "source " << i << " is on " << seen[i] << " pages";
                }
            }
        }
    }
}

// The fewest pages that keep names whole, and of those the widest columns:
// at 80x25, 96 sources of keys' names go into two columns with gauges, 44 a
// page; at 120x35 into three, all on one; the fans are on a page, as every
// kind is.
TEST(WatchFrame, ManySourcesTakeTheFewestPagesAndTheWidthLeftShowsGauges) {
    std::vector<sensorhost::Source> sources;
    std::vector<double> values;
    for (int k = 0; k < 3; ++k) {
        for (int slot = 0; slot < 32; ++slot) {
            const int index = k * 32 + slot;
            sources.push_back(k == 0   ? MakeSource(index, "Temp" + std::to_string(slot), "\xC2\xB0" "C", -50, 90, 10)
                              : k == 1 ? MakeSource(index, "VIN" + std::to_string(slot), "V", -15, 15, 2.5f)
                                       : MakeSource(index, "FAN" + std::to_string(slot), "RPM", 1500, 4500, 100));
            values.push_back(k == 2 ? 2000 : 10);
        }
    }
    sensorhost::WatchMarks marks;
    marks.keys = true;
    const auto small = sensorhost::WatchFrame("h", sources, values, 80, 25, marks);
    EXPECT_EQ(small.pages, 3u);
    EXPECT_EQ(small.shown, 44u);
    EXPECT_NE(small.lines[1].find("  0 Temp0 "), std::string::npos) << small.lines[1];
    EXPECT_NE(small.lines[1].find(" 22 Temp22 "), std::string::npos) << small.lines[1];
    EXPECT_EQ(hwtest::Occurrences(small.lines[1], "["), 2u) << "a gauge in each column: " << small.lines[1];
    marks.page = 2;
    const auto fans = sensorhost::WatchFrame("h", sources, values, 80, 25, marks);
    EXPECT_NE(fans.lines[1].find("FAN"), std::string::npos) << fans.lines[1];
    const auto large = sensorhost::WatchFrame("h", sources, values, 120, 35, {});
    EXPECT_EQ(large.pages, 1u);
    EXPECT_EQ(large.shown, 96u);
    EXPECT_NE(large.lines[1].find(" 64 FAN0 "), std::string::npos) << large.lines[1];
    EXPECT_EQ(large.lines.front().find("page"), std::string::npos) << large.lines.front();
    // Without keys (a terminal that cannot be asked), the pages turn by
    // themselves and the header says so.
    marks.keys = false;
    marks.page = 0;
    const auto turning = sensorhost::WatchFrame("h", sources, values, 80, 25, marks);
    EXPECT_NE(turning.lines.front().find("page 1 of 3 (the next in 5 s)"), std::string::npos)
        << turning.lines.front();
}

TEST(ListTable, FitsTheWidthByCuttingLongNames) {
    auto sources = DemoSources("Temperature sensor number 00..");  // 31 bytes
    sources[0].name += "x";
    std::vector<std::string> keys;
    for (const auto& s : sources) {
        keys.push_back(s.name.rfind("Temp", 0) == 0 && s.index == 0 ? "Temp0" : s.name);
    }
    for (const int width : {80, 60, 120}) {
        const auto lines = Lines(sensorhost::ListTable(sources, keys, width));
        for (const std::string& line : lines) {
            EXPECT_LT(Cells(line), static_cast<std::size_t>(width)) << line;
        }
        EXPECT_EQ(lines[1].find("Temperature sensor number 00..x") != std::string::npos, width >= 120) << lines[1];
        EXPECT_EQ(lines[1].find("~") != std::string::npos, width < 120) << lines[1];
        EXPECT_NE(lines[1].find("Temp0"), std::string::npos) << "the key stays whole: " << lines[1];
    }
    // No limit: every name whole, as before.
    EXPECT_NE(sensorhost::ListTable(sources, keys).find("Temperature sensor number 00..x"), std::string::npos);
}

// Names in CJK take two cells a character on a console: a table padded by
// characters would shift its columns and wrap.
TEST(ListTable, PadsAndCutsWideCharactersByTheirCells) {
    const std::string wide = "\xE6\xB8\xA9\xE5\xBA\xA6";  // two characters, four cells
    EXPECT_EQ(sensorhost::DisplayWidth(wide), 4u);
    EXPECT_EQ(sensorhost::DisplayWidth("\xC2\xB0" "C"), 2u);
    EXPECT_EQ(sensorhost::FitCells(wide + wide, 5), wide + "~");
    EXPECT_EQ(sensorhost::FitCells(wide + wide, 3), wide.substr(0, 3) + "~");  // a character never split
    EXPECT_EQ(sensorhost::FitCells(wide + wide, 4), wide.substr(0, 3) + "~");
    EXPECT_EQ(sensorhost::FitCells(wide, 4), wide);

    auto sources = DemoSources("CPU");
    sources[0].name = wide + wide + wide + wide + wide + wide + wide;  // 14 characters, 28 cells
    sources[1].name = "GPU";
    std::vector<std::string> keys;
    for (const auto& s : sources) {
        keys.push_back("K" + std::to_string(s.index));
    }
    const auto lines = Lines(sensorhost::ListTable(sources, keys, 60));
    for (const std::string& line : lines) {
        EXPECT_LT(sensorhost::DisplayWidth(line), 60u) << line;
    }
    // The unit column starts in the same cell on every row.
    const auto unitAt = [](const std::string& line, const std::string& unit) {
        return sensorhost::DisplayWidth(line.substr(0, line.find("  " + unit)));
    };
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(unitAt(lines[1], sources[0].unit), unitAt(lines[2], sources[1].unit)) << lines[1] << "\n" << lines[2];
}

TEST(LocalClock, ShowsTheOffsetFromUtc) {
    EXPECT_EQ(sensorhost::ClockText(20, 49, 56, 540), "20:49:56 +09:00");
    EXPECT_EQ(sensorhost::ClockText(7, 5, 0, -210), "07:05:00 -03:30");
    EXPECT_EQ(sensorhost::ClockText(0, 0, 0, 0), "00:00:00 +00:00");
    EXPECT_EQ(sensorhost::ClockText(23, 59, 59, 345), "23:59:59 +05:45");
    const std::string now = sensorhost::LocalClock();
    EXPECT_EQ(now.size(), 15u) << now;
    EXPECT_TRUE(now[9] == '+' || now[9] == '-') << now;
}

struct AlarmText {
    const char* name;
    const char* text;
    bool ok;
    const char* source;
    hwtools::Comparison comparison;
    double threshold;
    const char* error;  // a part of the reason, when refused
};

void PrintTo(const AlarmText& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.text)); }

class AlarmGrammarOf : public ::testing::TestWithParam<AlarmText> {};

TEST_P(AlarmGrammarOf, ReadsNamesWithSpacesEveryComparisonAndStrictNumbers) {
    const AlarmText& c = GetParam();
    const hwtools::ParsedAlarm a = hwtools::ParseAlarm(c.text);
    ASSERT_EQ(a.rule.has_value(), c.ok) << a.error;
    if (c.ok) {
        EXPECT_EQ(a.rule->source, c.source);
        EXPECT_EQ(a.rule->comparison, c.comparison);
        EXPECT_DOUBLE_EQ(a.rule->threshold, c.threshold);
        EXPECT_EQ(a.rule->text, c.text);
    } else {
        EXPECT_NE(a.error.find(c.error), std::string::npos) << a.error;
    }
}

constexpr hwtools::Comparison Above = hwtools::Comparison::Above;

INSTANTIATE_TEST_SUITE_P(
    Table, AlarmGrammarOf,
    ::testing::Values(
        AlarmText{"Above", "CPU package>80", true, "CPU package", Above, 80, ""},
        AlarmText{"Below", "FAN0<500", true, "FAN0", hwtools::Comparison::Below, 500, ""},
        AlarmText{"AtLeastAmidBlanks", "  +12 V rail  >=  12.5 ", true, "+12 V rail", hwtools::Comparison::AtLeast,
                  12.5, ""},
        AlarmText{"AtMostANegative", "VIN2<=-11.4", true, "VIN2", hwtools::Comparison::AtMost, -11.4, ""},
        AlarmText{"AnExponent", "Temp0>1e2", true, "Temp0", Above, 100, ""},
        AlarmText{"AnEqualsSignInTheName", "GPU hot spot = edge>.5", true, "GPU hot spot = edge", Above, 0.5, ""},
        // from a script saved with CR LF
        AlarmText{"CrLfAfter", "CPU>80\r\n", true, "CPU", Above, 80, ""},
        AlarmText{"TabsAndACr", "CPU\t<\t-5\r", true, "CPU", hwtools::Comparison::Below, -5, ""},
        AlarmText{"ANameAlone", "CPU", false, "", Above, 0, "is no alarm"},
        AlarmText{"AnEqualsSign", "CPU=80", false, "", Above, 0, "is no alarm"},
        AlarmText{"NoName", ">80", false, "", Above, 0, "names no source"},
        AlarmText{"ABlankName", "   <80", false, "", Above, 0, "names no source"},
        AlarmText{"NoNumber", "CPU>", false, "", Above, 0, "has no number"},
        AlarmText{"ABlankNumber", "CPU>= ", false, "", Above, 0, "has no number"},
        AlarmText{"AUnit", "CPU>80C", false, "", Above, 0, "'80C', which is not a number"},
        AlarmText{"Hex", "CPU>0x10", false, "", Above, 0, "'0x10', which is not a number"},
        AlarmText{"Infinity", "CPU>inf", false, "", Above, 0, "not a number"},
        AlarmText{"Nan", "CPU>nan", false, "", Above, 0, "not a number"},
        AlarmText{"BeyondEveryDouble", "CPU>1e400", false, "", Above, 0, "not a number"},
        AlarmText{"TwoComparisons", "CPU>>80", false, "", Above, 0, "'>80', which is not a number"},
        // "=>" is no comparison: the '=' is the name's
        AlarmText{"EqualsThenAbove", "CPU=>80", true, "CPU=", Above, 80, ""},
        AlarmText{"TwoRules", "CPU<80>90", false, "", Above, 0, "'80>90'"},
        AlarmText{"ABlankInTheNumber", "CPU>8 0", false, "", Above, 0, "'8 0'"}),
    [](const ::testing::TestParamInfo<AlarmText>& c) { return std::string(c.param.name); });

TEST(AlarmGrammar, ComparesAtTheThresholdAsWrittenAndNeverOnNoReading) {
    const auto rule = [](const char* text) { return *hwtools::ParseAlarm(text).rule; };
    struct Case {
        const char* rule;
        double value;
        bool breaks;
    } const cases[] = {
        {"A>80", 80, false}, {"A>80", 80.01, true}, {"A>=80", 80, true}, {"A>=80", 79.99, false},
        {"A<500", 500, false}, {"A<500", 499, true}, {"A<=500", 500, true}, {"A<=500", 501, false},
        {"A<0", -0.0, false}, {"A>-1", NAN, false}, {"A<1", NAN, false}, {"A>1", INFINITY, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hwtools::Breaks(rule(c.rule), c.value), c.breaks) << c.rule << " at " << c.value;
    }
}

const std::vector<hwtools::NamedSource> NamedSources = {
    {"CPU package", "Temp0"}, {"CPU core 1", "Temp1"}, {"Temp1", "Temp2"}, {"+12 V", "VIN0"},
    {"Pump", "FAN0"},        {"Pump", "FAN1"},         {"FAN2", "FAN2"},
};

struct Wanted {
    const char* name;
    const char* wanted;
    int index;          // -1: none
    const char* error;  // a part of the message
};

void PrintTo(const Wanted& c, std::ostream* os) { *os << c.wanted; }

class SourceNamed : public ::testing::TestWithParam<Wanted> {};

TEST_P(SourceNamed, IsFoundByNameOrKeyOrTheNearestAreSuggested) {
    const Wanted& c = GetParam();
    std::string error;
    const auto found = hwtools::FindNamedSource(c.wanted, NamedSources, error);
    if (c.index >= 0) {
        ASSERT_TRUE(found.has_value()) << error;
        EXPECT_EQ(*found, static_cast<std::size_t>(c.index));
    } else {
        EXPECT_FALSE(found.has_value());
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SourceNamed,
    ::testing::Values(Wanted{"AName", "CPU package", 0, ""}, Wanted{"ANameWithAPlus", "+12 V", 3, ""},
                      Wanted{"AKey", "Temp0", 0, ""},
                      Wanted{"AKeyInAnyCase", "temp0", 0, ""},  // keys in either case
                      Wanted{"AVoltagesKey", "VIN0", 3, ""},
                      Wanted{"ANameOutranksAKey", "Temp1", 2, ""},  // a name outranks another source's key
                      Wanted{"ANameThatIsItsKey", "FAN2", 6, ""}, Wanted{"TheKeyOfASharedName", "FAN1", 5, ""},
                      Wanted{"NamesAreExact", "cpu package", -1, "nearest: 'CPU package'"},
                      Wanted{"ATypo", "CPU pakage", -1,
                             "no source is named 'CPU pakage' or has it as its key; nearest: 'CPU package'"},
                      Wanted{"ASharedName", "Pump", -1, "2 sources are named 'Pump': name one by its key (FAN0, FAN1)"},
                      Wanted{"AKeyOfNoSource", "VIN9", -1, "nearest: 'VIN0'"}),
    [](const ::testing::TestParamInfo<Wanted>& c) { return std::string(c.param.name); });

TEST(AlarmGrammar, SuggestsTheNearestNamesAndSaysWhenThereAreNone) {
    const std::vector<hwtools::NamedSource>& sources = NamedSources;
    EXPECT_EQ(hwtools::NearestNames("CPU core", sources, 2), (std::vector<std::string>{"CPU core 1", "CPU package"}));
    // A name that does end in '=' is found by a rule written with "=>".
    std::vector<hwtools::NamedSource> withEquals = sources;
    withEquals.push_back({"Flow=", "FAN3"});
    const auto rule = hwtools::ParseAlarm("Flow=>3").rule;
    ASSERT_TRUE(rule.has_value());
    std::string why;
    const auto flow = hwtools::FindAlarmSource(*rule, withEquals, why);
    ASSERT_TRUE(flow.has_value()) << why;
    EXPECT_EQ(*flow, withEquals.size() - 1);
    EXPECT_FALSE(hwtools::FindAlarmSource(*rule, sources, why).has_value());
    EXPECT_NE(why.find("write '>=' (\"Flow>=3\")"), std::string::npos) << why;
    std::string error;
    EXPECT_FALSE(hwtools::FindNamedSource("CPU", {}, error).has_value());
    EXPECT_NE(error.find("publishes none"), std::string::npos) << error;
}

// --- alarms end to end ---

TEST_F(Tools, SampleSaysWhenAnAlarmStartsAndEndsAndMarksItsSource) {
    module.WriteConfig("[TEMPS]\nTemp0=CPU package\n[FANS]\nFAN0=Pump\n");
    hwtest::TestBlock block;  // the test plays the producer, to move the value
    block.SetCounts(1, 1, 0);
    block.SetReading(hwtest::Kind::Temperature, 0, 7000);
    block.SetReading(hwtest::Kind::Fan, 0, 900);
    Process host(Host, HostArgs({"sample", "--format", "json", "--interval", "20", "--alarm", "CPU package>80",
                                 "--alarm", "fan0<500"}));
    const auto seen = [&](const std::string& what) { return host.OutSoFar().find(what) != std::string::npos; };
    ASSERT_TRUE(WaitFor([&] { return Lines(host.OutSoFar()).size() >= 2; }, 20000)) << host.ErrSoFar();
    EXPECT_EQ(host.ErrSoFar(), "") << "no alarm holds yet";
    EXPECT_FALSE(seen("\"alarm\"")) << host.OutSoFar();
    block.SetReading(hwtest::Kind::Temperature, 0, 8150);
    ASSERT_TRUE(WaitFor([&] { return host.ErrSoFar().find("alarm: CPU package>80") != std::string::npos; }, 20000))
        << host.ErrSoFar();
    ASSERT_TRUE(WaitFor([&] { return seen("\"value\":81.5,\"alarm\":true}"); }, 20000)) << host.OutSoFar();
    block.SetReading(hwtest::Kind::Temperature, 0, 7900);
    ASSERT_TRUE(WaitFor([&] { return host.ErrSoFar().find("alarm over: CPU package>80") != std::string::npos; }, 20000))
        << host.ErrSoFar();
    host.Kill();
    const std::string err = host.ErrSoFar();
    // Once when it starts, once when it ends, however many samples between.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_NE(err.find("(CPU package 81.50 \xC2\xB0" "C)"), std::string::npos) << err;
    EXPECT_EQ(err.find("fan0<500"), std::string::npos) << "the fan's alarm never held: " << err;
    for (const std::string& line : Lines(host.OutSoFar())) {
        if (line.find("\"value\":79") != std::string::npos) {
            EXPECT_EQ(line.find("\"alarm\""), std::string::npos) << line;
        }
    }
}

TEST_F(Tools, AlarmExitEndsWatchAndSampleWithItsOwnCode) {
    module.WriteConfig("[FANS]\nFAN0=CPU fan\n");
    auto feed = StartFeed({"set", "fan0=400", "temp0=40"});
    for (const char* command : {"sample", "watch"}) {
        SCOPED_TRACE(command);
        const auto r = hwtest::Run(Host, HostArgs({command, "--interval", "50", "--alarm", "CPU fan<500", "--alarm",
                                                   "Temp0>=100", "--alarm-exit"}), 30000);
        EXPECT_EQ(r.exitCode, 7u) << r.err;
        if (std::string(command) == "sample") {
            EXPECT_NE(r.err.find(" alarm: CPU fan<500 (CPU fan 400 RPM)"), std::string::npos) << r.err;
            const auto lines = Lines(r.out);
            ASSERT_EQ(lines.size(), 2u) << "the header and the row that started the alarm: " << r.out;
            EXPECT_EQ(lines[1].substr(lines[1].find(',')), ",40,400");
        } else {
            EXPECT_NE(r.out.find("! "), std::string::npos) << r.out;
        }
    }
    // Without --alarm-exit an alarm ends nothing.
    const auto r = hwtest::Run(Host, HostArgs({"sample", "--count", "2", "--interval", "20", "--alarm", "FAN0<500"}));
    EXPECT_EQ(r.exitCode, 0u) << r.err;
}

TEST_F(Tools, AnAlarmOnAnUnknownNameIsRefusedWithTheNearestNames) {
    module.WriteConfig("[TEMPS]\nTemp0=CPU package\nTemp1=CPU core\n");
    auto feed = StartFeed({"set", "temp0=40", "temp1=41", "fan0=900"});
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } const cases[] = {
        {{"sample", "--alarm", "CPU pakage>80"},
         "--alarm 'CPU pakage>80': no source is named 'CPU pakage' or has it as its key; nearest: 'CPU package', "
         "'CPU core'"},
        {{"watch", "--alarm", "GPU>80"}, "--alarm 'GPU>80': no source is named 'GPU'"},
        // "=>" and "=<" are no comparisons: the '=' goes after.
        {{"sample", "--alarm", "CPU package=>70"},
         "--alarm 'CPU package=>70': no source is named 'CPU package=': '=>' is no comparison; write '>=' "
         "(\"CPU package>=70\")"},
        {{"watch", "--alarm", "Temp1 =< 5 hold 3"},
         "--alarm 'Temp1 =< 5 hold 3': no source is named 'Temp1 =': '=<' is no comparison; write '<=' "
         "(\"Temp1 <= 5 hold 3\")"},
        {{"sample", "--alarm", "CPU package>hot"}, "--alarm 'CPU package>hot' compares with 'hot', which is not a number"},
        {{"watch", "--alarm", "FAN0"}, "--alarm 'FAN0' is no alarm"},
        {{"sample", "--alarm-exit=yes"}, "--alarm-exit takes no value"},
        {{"list", "--alarm", "FAN0<1"}, "--alarm does not apply to list"},
    };
    for (const Case& c : cases) {
        const auto r = hwtest::Run(Host, HostArgs(c.args), 20000);
        EXPECT_EQ(r.exitCode, 2u) << r.err;
        EXPECT_NE(r.err.find("sensorhost: " + std::string(c.message)), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "nothing is sampled under a rule that names nothing";
    }
}

// The file's [Thresholds] hold rules as --alarm does, with the line each
// came from: a line the command cannot use stops it before anything is
// sampled (exit 6, FILE:LINE:), every bad line at once; a rule that
// names no source gives the nearest names, as --alarm's does.
TEST_F(Tools, AThresholdsSectionThatCannotBeUsedStopsTheCommandAtItsLine) {
    auto feed = StartFeed({"set", "temp0=40", "temp1=41", "fan0=900"});
    const std::string path = module.ConfigPath();
    struct Case {
        const char* file;
        std::vector<std::string> messages;
    } const cases[] = {
        {"[TEMPS]\r\nTemp0=CPU package\r\n[Thresholds]\r\nCPU package>hot\r\n; fine\r\nFAN0<500 hold -1\r\n",
         {path + ":4: 'CPU package>hot' compares with 'hot', which is not a number",
          path + ":6: 'FAN0<500 hold -1' has '-1' as its hold: it cannot be negative"}},
        {"\xEF\xBB\xBF[TEMPS]\nTemp0=CPU package\n[thresholds]\nCPU pakage>80 hold 5\n",
         {path + ":4: 'CPU pakage>80 hold 5': no source is named 'CPU pakage' or has it as its key; nearest: "
                 "'CPU package'"}},
    };
    for (const Case& c : cases) {
        module.WriteConfig(c.file);
        for (const char* command : {"sample", "watch", "record"}) {
            SCOPED_TRACE(std::string(command) + " of " + ::testing::PrintToString(std::string(c.file)));
            std::vector<std::string> args = {command};
            if (std::string(command) == "record") {
                args.insert(args.end(), {"--count", "1", "--out", module.Folder() + "never.csv"});
            } else if (std::string(command) == "sample") {
                args.insert(args.end(), {"--count", "1"});
            }
            const auto r = hwtest::Run(Host, HostArgs(args), 20000);
            EXPECT_EQ(r.exitCode, 6u) << r.err;
            for (const std::string& m : c.messages) {
                EXPECT_NE(r.err.find("sensorhost: " + m), std::string::npos) << r.err;
            }
            EXPECT_EQ(r.err.find("--help"), std::string::npos) << "a file's fault, not the arguments': " << r.err;
            EXPECT_EQ(r.out.find("time,"), std::string::npos) << r.out;
        }
        EXPECT_EQ(GetFileAttributesA((module.Folder() + "never.csv").c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

// The file's rules and --alarm's together, each with its own hold: sample
// marks the source of a rule of the file in JSON with no argument at all.
TEST_F(Tools, SampleTakesTheFilesThresholdsAndAlarmAddsToThem) {
    module.WriteConfig("[TEMPS]\nTemp0=CPU package\n[Thresholds]\nCPU package>80\n");
    auto feed = StartFeed({"set", "temp0=81.5", "fan0=400"});
    const auto r = hwtest::Run(Host, HostArgs({"sample", "--format", "json", "--count", "1", "--interval", "20",
                                               "--alarm", "FAN0<500 margin 50", "--alarm-exit"}));
    EXPECT_EQ(r.exitCode, 7u) << r.err;
    EXPECT_NE(r.err.find(" alarm: CPU package>80 (CPU package 81.50 \xC2\xB0" "C)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" alarm: FAN0<500 margin 50 (FAN0 400 RPM)"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\"value\":81.5,\"alarm\":true}"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"value\":400,\"alarm\":true}"), std::string::npos) << r.out;
}

// --- --only ---

// The sources --only names, by name (blanks and all) or by key in either
// case, come in the module's order whatever the order named, each once; a
// name that holds a comma is named by its key. An alarm still names any.
const std::string OnlyCelsius = " (\xC2\xB0" "C)";

struct OnlyCase {
    const char* name;
    std::vector<std::string> only;
    std::string header, row;
};

void PrintTo(const OnlyCase& c, std::ostream* os) { *os << c.name; }

class SampleOnly : public Tools, public ::testing::WithParamInterface<OnlyCase> {};

TEST_P(SampleOnly, SamplesTheSourcesItNamesInTheModulesOrder) {
    const OnlyCase& c = GetParam();
    module.WriteConfig("[TEMPS]\nTemp0=CPU package\nTemp1=CPU core, rear\n[FANS]\nFAN0=Pump\n");
    auto feed = StartFeed({"set", "temp0=40", "temp1=41", "volt0=12", "fan0=900"});
    std::vector<std::string> args = {"sample", "--count", "2", "--interval", "20"};
    args.insert(args.end(), c.only.begin(), c.only.end());
    const auto r = hwtest::Run(Host, HostArgs(args), 20000);
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], "time," + c.header);
    EXPECT_EQ(lines[2].substr(lines[2].find(',')), c.row);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SampleOnly,
    ::testing::Values(OnlyCase{"AName", {"--only", "CPU package"}, "CPU package" + OnlyCelsius, ",40"},
                      OnlyCase{"KeysInAnyCase", {"--only", "fan0, TEMP0"}, "CPU package" + OnlyCelsius + ",Pump (RPM)",
                               ",40,900"},
                      OnlyCase{"ANameWithAComma", {"--only", "Temp1"}, "\"CPU core, rear" + OnlyCelsius + "\"", ",41"},
                      OnlyCase{"TwiceAndOneSourceTwice",
                               {"--only", "Pump", "--only", "vin0,VIN0"},
                               "VIN0 (V),Pump (RPM)",
                               ",12,900"},
                      OnlyCase{"AfterAnEqualsSign", {"--only=Pump,CPU package"}, "CPU package" + OnlyCelsius + ",Pump (RPM)",
                               ",40,900"}),
    [](const ::testing::TestParamInfo<OnlyCase>& c) { return std::string(c.param.name); });

TEST_F(Tools, OnlyKeepsTheModulesIndexAndAlarmsAndWatchesTheSourcesItNames) {
    module.WriteConfig("[TEMPS]\nTemp0=CPU package\nTemp1=CPU core, rear\n[FANS]\nFAN0=Pump\n");
    auto feed = StartFeed({"set", "temp0=40", "temp1=41", "volt0=12", "fan0=900"});
    // JSON keeps each source's index in the module; an alarm on a source not
    // sampled still starts and ends the run.
    const auto json = hwtest::Run(Host, HostArgs({"sample", "--format", "json", "--interval", "20", "--only", "FAN0",
                                                  "--alarm", "CPU package>30", "--alarm-exit"}),
                                  20000);
    EXPECT_EQ(json.exitCode, 7u) << json.err;
    EXPECT_NE(json.err.find(" alarm: CPU package>30 (CPU package 40.00 \xC2\xB0" "C)"), std::string::npos) << json.err;
    ASSERT_EQ(Lines(json.out).size(), 1u) << json.out;
    EXPECT_NE(json.out.find("\"sources\":[{\"index\":3,\"name\":\"Pump\",\"unit\":\"RPM\",\"value\":900}]}"),
              std::string::npos)
        << json.out;

    const auto watch = hwtest::Run(Host, HostArgs({"watch", "--interval", "50", "--for", "0.3", "--only", "temp1,Pump"}),
                                   20000);
    ASSERT_EQ(watch.exitCode, 0u) << watch.err;
    EXPECT_NE(watch.out.find("2 sources"), std::string::npos) << watch.out;
    EXPECT_NE(watch.out.find("CPU core, rear"), std::string::npos) << watch.out;
    EXPECT_NE(watch.out.find("Pump"), std::string::npos) << watch.out;
    EXPECT_EQ(watch.out.find("CPU package"), std::string::npos) << watch.out;
    EXPECT_EQ(watch.out.find("VIN0"), std::string::npos) << watch.out;
}

TEST_F(Tools, AnOnlyNameThatNamesNothingIsRefusedWithTheNearestNames) {
    module.WriteConfig("[TEMPS]\nTemp0=CPU package\nTemp1=CPU core, rear\n");
    auto feed = StartFeed({"set", "temp0=40", "temp1=41", "fan0=900"});
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } const cases[] = {
        {{"sample", "--only", "CPU pakage"},
         "--only 'CPU pakage': no source is named 'CPU pakage' or has it as its key; nearest: 'CPU package'"},
        {{"watch", "--only", "Temp0,GPU"}, "--only 'GPU': no source is named 'GPU'"},
        // Commas separate names: this one is named by its key.
        {{"sample", "--only", "CPU core, rear"}, "--only 'CPU core': no source is named 'CPU core'"},
        {{"sample", "--only", "Temp0,,FAN0"}, "--only 'Temp0,,FAN0' has an empty name"},
        {{"watch", "--only", " "}, "--only ' ' has an empty name"},
        {{"sample", "--only="}, "--only needs a value after '='"},
        {{"list", "--only", "FAN0"}, "--only does not apply to list"},
    };
    for (const Case& c : cases) {
        const auto r = hwtest::Run(Host, HostArgs(c.args), 20000);
        EXPECT_EQ(r.exitCode, 2u) << r.err;
        EXPECT_NE(r.err.find("sensorhost: " + std::string(c.message)), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "nothing is sampled under a name that names nothing";
    }
}

// The module's count is compared with every source, not with those sampled:
// CSV of a selection runs on while the producer stays, and ends when it
// changes; JSON looks the names up again in the new catalogue.
TEST_F(Tools, SampleOnlyFollowsAProducerRestartedWithOtherSensors) {
    auto feed = StartFeed({"set", "temp0=40", "volt0=12", "fan0=900"});
    Process json(Host, HostArgs({"sample", "--format", "json", "--interval", "50", "--only", "fan0,Temp0"}));
    Process csv(Host, HostArgs({"sample", "--interval", "50", "--only", "FAN0"}));
    ASSERT_TRUE(WaitFor([&] { return Lines(json.OutSoFar()).size() >= 3 && Lines(csv.OutSoFar()).size() >= 4; }, 20000))
        << json.ErrSoFar() << csv.ErrSoFar();
    EXPECT_EQ(csv.ErrSoFar(), "");
    EXPECT_EQ(Lines(csv.OutSoFar())[0], "time,FAN0 (RPM)");
    EXPECT_NE(Lines(json.OutSoFar())[0].find("{\"index\":2,\"name\":\"FAN0\",\"unit\":\"RPM\",\"value\":900}"),
              std::string::npos)
        << json.OutSoFar();
    feed->Kill();  // the hosts keep the block; the next feed takes it over
    feed = std::make_unique<Process>(Feed, std::vector<std::string>{"set", "volt0=5", "fan0=1234"});
    const std::string followed = "\"sources\":[{\"index\":1,\"name\":\"FAN0\",\"unit\":\"RPM\",\"value\":1234}]}";
    ASSERT_TRUE(WaitFor([&] { return json.OutSoFar().find(followed) != std::string::npos; }, 30000))
        << json.OutSoFar() << json.ErrSoFar();
    EXPECT_NE(json.ErrSoFar().find("the producer now publishes 2 sources (Temp0 (\xC2\xB0" "C) went); --only 'Temp0' "
                                   "names no source now"),
              std::string::npos)
        << json.ErrSoFar();

    const auto ended = csv.Wait(30000);
    EXPECT_EQ(ended.exitCode, 1u);
    EXPECT_NE(ended.err.find("the producer now publishes 2 sources (Temp0 (\xC2\xB0" "C) went), not the 3 this header "
                             "chose from"),
              std::string::npos)
        << ended.err;
    const auto rows = Lines(ended.out);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(std::count(rows[i].begin(), rows[i].end(), ','), 1) << rows[i];
    }
}

TEST_F(Tools, ListFitsEightyColumnsWhenItsOutputIsNoConsole) {
    module.WriteConfig("[TEMPS]\nTemp0=Temperature sensor number 00..\n");
    auto feed = StartFeed({"set", "temp0=40", "temp1=41", "--for", "30"});
    const auto r = hwtest::Run(Host, HostArgs({"list"}));
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_GE(lines.size(), 3u) << r.out;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {  // the last names the configuration's path
        EXPECT_LT(Cells(lines[i]), 80u) << lines[i];
    }
    EXPECT_NE(lines[1].find("Temperature sensor numb~  Temp0"), std::string::npos) << lines[1];
}

// NUL is a character device, as a terminal is, but shows nothing: output
// sent there must get neither escape sequences nor console redraws.
TEST(Console, TheNulDeviceIsNoTerminal) {
    HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(nul, INVALID_HANDLE_VALUE);
    ASSERT_EQ(GetFileType(nul), static_cast<DWORD>(FILE_TYPE_CHAR));
    HANDLE previous = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, nul);
    const hwtools::Redraw mode = hwtools::RedrawMode();
    SetStdHandle(STD_OUTPUT_HANDLE, previous);
    CloseHandle(nul);
    EXPECT_EQ(mode, hwtools::Redraw::None);
}

// The first control character of an output (C0 but its line ends, DEL, and
// the C1 controls in UTF-8), or npos.
std::size_t RawControl(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if ((c < 0x20 && c != '\n' && c != '\r') || c == 0x7F || c1) {
            return i;
        }
    }
    return std::string::npos;
}

// Control characters in the names of a configuration file reach hosts as
// they are, and no output of sensorhost's: a terminal would obey an escape
// sequence in a name (set its title, change its colours), a spreadsheet
// shows boxes. Every output made for them shows each as '?' (JSON escapes
// it).
TEST_F(Tools, ControlCharactersInNamesReachNoOutput) {
    // In the ANSI code page: 0x81 and 0x9D are no characters of Windows-1252,
    // and reach the host as C1 controls or as replacement characters.
    module.WriteConfig("[TEMPS]\nTemp0=\x1B]0;pwned\x07\x1B[31mRED\nTemp1=c1 \x81\x9D del\x7F\n");
    auto feed = StartFeed({"set", "temp0=45", "temp1=50"});
    const std::string rec = module.Folder() + "names.csv";
    const struct {
        const char* what;
        std::vector<std::string> args;
    } commands[] = {
        {"list", {"list"}},
        {"sample as CSV", {"sample", "--count", "1", "--format", "csv"}},
        {"sample as JSON", {"sample", "--count", "1", "--format", "json"}},
        {"sample's table", {"sample", "--count", "1"}},
        {"an alarm", {"sample", "--count", "1", "--format", "csv", "--alarm", "Temp0>40", "--alarm", "Temp1>40"}},
        {"record's console", {"record", "--out", rec, "--count", "2", "--interval", "50"}},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.what);
        const auto r = hwtest::Run(Host, HostArgs(c.args));
        EXPECT_EQ(r.exitCode, 0u) << r.err;
        EXPECT_EQ(RawControl(r.out), std::string::npos) << ::testing::PrintToString(r.out);
        EXPECT_EQ(RawControl(r.err), std::string::npos) << ::testing::PrintToString(r.err);
        EXPECT_FALSE(r.out.empty() && r.err.empty());
    }
    const std::string file = hwtest::FileText(rec);
    EXPECT_EQ(RawControl(file), std::string::npos) << ::testing::PrintToString(file);
    EXPECT_NE(file.find("\ntime,?]0;pwned??[31mRED (\xC2\xB0" "C),"), std::string::npos) << file;
    EXPECT_NE(file.find("\n# source,0,?]0;pwned??[31mRED,"), std::string::npos) << file;
    // The recording reads back, and another one of the same sources goes
    // on in it.
    const auto again = hwtest::Run(Host, HostArgs({"record", "--out", rec, "--append", "--count", "1", "--interval", "50"}));
    EXPECT_EQ(again.exitCode, 0u) << again.err;
    const auto json = hwtest::Run(Host, HostArgs({"sample", "--count", "1", "--format", "json"}));
    EXPECT_NE(json.out.find("\"name\":\"\\u001b]0;pwned\\u0007\\u001b[31mRED\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find(" del\\u007f\""), std::string::npos) << json.out;
}

// The table's start-up in process: what it checks, in which order, and that
// nothing of a command runs before every option and name has been checked.
class StartUp : public ::testing::Test {
protected:
    hwtools::ParsedCommandLine Line(std::map<std::string, std::string> values) {
        hwtools::ParsedCommandLine parsed;
        parsed.command = "probe";
        // A module that is not there: a load says so with exit code 3.
        values.emplace("module", "Z:\\no such folder\\hwsensors.dll");
        for (const auto& [name, value] : values) {
            parsed.values[name] = value;
            if (name == "only" || name == "alarm") {
                parsed.repeated[name] = {value};
            }
        }
        return parsed;
    }
    // A command that needs everything, whose own option "own" is refused
    // when it says "bad".
    sensorhost::Builtin Probe() {
        sensorhost::Builtin b;
        b.rule.name = "probe";
        b.needs = sensorhost::NeedsNoArguments | sensorhost::NeedsPeriod | sensorhost::NeedsSelection |
                  sensorhost::NeedsModule;
        b.prepare = [this](const hwtools::ParsedCommandLine& parsed) -> sensorhost::CommandRun {
            prepared = true;
            if (parsed.Value("own") == std::optional<std::string>("bad")) {
                throw hwtools::UsageError{"own is bad"};
            }
            return [this](sensorhost::CommandContext&) {
                ran = true;
                return 0;
            };
        };
        return b;
    }
    // What RunBuiltin refuses the line with; empty when it refuses nothing.
    std::string Refusal(const hwtools::ParsedCommandLine& parsed) {
        try {
            code = sensorhost::RunBuiltin(Probe(), parsed);
        } catch (const hwtools::UsageError& e) {
            return e.message;
        }
        return {};
    }

    bool prepared = false, ran = false;
    int code = -1;
};

TEST_F(StartUp, EachCheckComesInItsOrderAndAllBeforeTheLoad) {
    // Every later check fails too: the first in the order is the one said.
    auto parsed = Line({{"interval", "5"}, {"own", "bad"}, {"alarm", "CPU>"}, {"only", "A,,B"}, {"wait", "-1"}});
    parsed.positional = {"extra"};
    EXPECT_EQ(Refusal(parsed), "unexpected argument 'extra'");
    parsed.positional.clear();
    EXPECT_EQ(Refusal(parsed), "--wait '-1' is not a positive number of seconds");
    parsed.values.erase("wait");
    EXPECT_EQ(Refusal(parsed), "--interval '5' is not a whole number of milliseconds from 10 to 3600000");
    parsed.values.erase("interval");
    EXPECT_FALSE(prepared);
    EXPECT_EQ(Refusal(parsed), "own is bad");
    EXPECT_TRUE(prepared);
    parsed.values.erase("own");
    EXPECT_EQ(Refusal(parsed).rfind("--alarm 'CPU>' ", 0), 0u);
    parsed.values.erase("alarm");
    parsed.repeated.erase("alarm");
    EXPECT_EQ(Refusal(parsed), "--only 'A,,B' has an empty name");
    EXPECT_EQ(code, -1);
    EXPECT_FALSE(ran);
}

TEST_F(StartUp, AModuleThatDoesNotLoadEndsTheCommandWithItsCodeBeforeItRuns) {
    EXPECT_EQ(Refusal(Line({{"only", "CPU"}, {"alarm", "CPU>80"}})), "");
    EXPECT_TRUE(prepared);
    EXPECT_FALSE(ran);
    EXPECT_EQ(code, sensorhost::ExitNoModule);
}

}  // namespace
