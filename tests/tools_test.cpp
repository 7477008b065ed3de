// The producer and host tools end to end: each runs as its own process, as a
// user runs them, talking through the real shared block and the real module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/console.h"
#include "support/config_corpus.h"
#include "support/module_under_test.h"
#include "support/process.h"
#include "support/test_block.h"

using hwtest::BlockExists;
using hwtest::Lines;
using hwtest::ModuleUnderTest;
using hwtest::Process;
using hwtest::ToolPath;
using hwtest::WaitFor;

namespace {

const std::string Feed = ToolPath("sensorfeed.exe");
const std::string Host = ToolPath("sensorhost.exe");

// Everything but the time stamp, which differs from run to run.
std::string WithoutTime(const std::string& jsonLine) {
    const auto start = jsonLine.find("\"time\":\"");
    const auto end = jsonLine.find('"', start + 8);
    return jsonLine.substr(0, start) + jsonLine.substr(end + 2);
}

class Tools : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(BlockExists()) << "a producer is already running"; }

    // Starts a feed and waits until its block is there.
    std::unique_ptr<Process> StartFeed(const std::vector<std::string>& args) {
        auto feed = std::make_unique<Process>(Feed, args);
        EXPECT_TRUE(WaitFor([] { return BlockExists(); }, 10000)) << "the feed did not publish";
        return feed;
    }

    std::vector<std::string> HostArgs(std::vector<std::string> args) {
        args.push_back("--module");
        args.push_back(module.ModulePath());
        return args;
    }

    ModuleUnderTest module;
};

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
              "{\"stale\":false,\"sources\":["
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
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0], "    #  Name     Key     Unit       Lower       Upper      Grid");
    EXPECT_EQ(lines[1], "    0  Temp0    Temp0   \xC2\xB0" "C           -50          90        10");
    EXPECT_EQ(lines[2], "    1  CPU fan  FAN0    RPM            0        3000       250");
    EXPECT_EQ(lines[3], "configuration: " + module.ConfigPath());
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

TEST_F(Tools, HostKeepsTheLastValuesWhenTheFeedStops) {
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
        EXPECT_EQ(lines[i].substr(lines[i].find(',')), ",33.5") << "line " << i;
    }
    EXPECT_FALSE(BlockExists()) << "with both gone, so is the block";
}

TEST_F(Tools, AFeedStopsAfterItsTimeAndSaysSo) {
    const auto f = hwtest::Run(Feed, {"set", "temp0=1", "--for", "0.2"});
    EXPECT_EQ(f.exitCode, 0u) << f.err;
    EXPECT_NE(f.err.find("sensorfeed: stopped"), std::string::npos) << f.err;
    EXPECT_FALSE(BlockExists());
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

TEST_F(Tools, ReplayArrivesRowByRowInOrder) {
    const std::string csv = module.Folder() + "replay.csv";
    std::ofstream(csv) << "temp0,fan0\r\n1,100\r\n# a comment\r\n2,200\r\n\r\n3,300\r\n";
    Process host(Host, HostArgs({"sample", "--wait", "20", "--interval", "50", "--for", "6"}));
    auto feed = StartFeed({"replay", csv, "--interval", "800", "--for", "30"});
    const auto r = host.Wait(30000);
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    std::vector<std::string> seen;
    const auto lines = Lines(r.out);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string values = lines[i].substr(lines[i].find(',') + 1);
        if (seen.empty() || seen.back() != values) {
            seen.push_back(values);
        }
    }
    // The host may start a moment after the first row; never out of order.
    const std::vector<std::string> all = {"1,100", "2,200", "3,300"};
    ASSERT_GE(seen.size(), 2u) << r.out;
    EXPECT_EQ(seen, std::vector<std::string>(all.end() - static_cast<long>(seen.size()), all.end())) << r.out;
}

TEST_F(Tools, HostWithoutAFeedSaysSoAndExitsWithItsCode) {
    const auto r = hwtest::Run(Host, HostArgs({"list"}));
    EXPECT_EQ(r.exitCode, 4u);
    EXPECT_NE(r.err.find("no producer block is published: is the monitoring program running?"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(Tools, HostTellsApartAMissingModuleAndANonModule) {
    auto missing = hwtest::Run(Host, {"list", "--module", module.Folder() + "nothere.dll"});
    EXPECT_EQ(missing.exitCode, 3u);
    EXPECT_NE(missing.err.find("no module at"), std::string::npos) << missing.err;

    char system[MAX_PATH];
    GetSystemDirectoryA(system, MAX_PATH);
    auto foreign = hwtest::Run(Host, {"list", "--module", std::string(system) + "\\version.dll"});
    EXPECT_EQ(foreign.exitCode, 5u);
    EXPECT_NE(foreign.err.find("is not a sensor module"), std::string::npos) << foreign.err;
}

TEST_F(Tools, HostNamesTheArchitectureOfAModuleItCannotLoad) {
    // The module with its machine field turned into the other architecture's.
    const std::string other = module.Folder() + "other.dll";
    std::string bytes = hwtest::FileText(module.ModulePath());
    std::uint32_t pe = 0;
    std::memcpy(&pe, bytes.data() + 0x3C, 4);
    const std::uint16_t machine = sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_AMD64;
    std::memcpy(bytes.data() + pe + 4, &machine, 2);
    std::ofstream(other, std::ios::binary) << bytes;

    const auto r = hwtest::Run(Host, {"list", "--module", other});
    EXPECT_EQ(r.exitCode, 5u);
    const std::string self = sizeof(void*) == 8 ? "64-bit" : "32-bit";
    const std::string foreign = sizeof(void*) == 8 ? "32-bit" : "64-bit";
    EXPECT_NE(r.err.find("is a " + foreign + " module; this sensorhost is " + self), std::string::npos) << r.err;
    DeleteFileA(other.c_str());
}

TEST_F(Tools, ASecondFeedIsRefusedWhileTheFirstRuns) {
    auto feed = StartFeed({"demo", "--for", "30"});
    const auto second = hwtest::Run(Feed, {"demo", "--for", "5"});
    EXPECT_EQ(second.exitCode, 3u);
    EXPECT_NE(second.err.find("another sensorfeed already publishes"), std::string::npos) << second.err;
    const auto r = hwtest::Run(Host, HostArgs({"sample", "--count", "1"}));
    EXPECT_EQ(r.exitCode, 0u) << "the first feed is untouched: " << r.err;
}

TEST_F(Tools, DemoPublishesSixTemperaturesSevenVoltagesThreeFans) {
    auto feed = StartFeed({"demo", "--interval", "50", "--for", "30"});
    const auto r = hwtest::Run(Host, HostArgs({"sample", "--format", "json", "--count", "1"}));
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    const std::string& json = r.out;
    EXPECT_NE(json.find("{\"index\":5,\"name\":\"Temp5\""), std::string::npos) << json;
    EXPECT_NE(json.find("{\"index\":12,\"name\":\"VIN6\""), std::string::npos) << json;
    EXPECT_NE(json.find("{\"index\":15,\"name\":\"FAN2\""), std::string::npos) << json;
    EXPECT_EQ(json.find("\"index\":16"), std::string::npos) << json;
    EXPECT_NE(json.find("\"value\":-12.0"), std::string::npos) << "the -12 V rail: " << json;
}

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

TEST_P(BadArguments, AreRefusedWithExitCode2AndAClearMessage) {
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
    EXPECT_EQ(r.exitCode, 2u) << r.err;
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
        BadCall{"sensorfeed.exe", {"replay", "FILE"}, "temp0,speed\n1,2\n", "FILE:1: unknown column 'speed'"},
        BadCall{"sensorfeed.exe", {"replay", "FILE"}, "temp0,temp0\n1,2\n", "FILE:1: column 'temp0' appears twice"},
        BadCall{"sensorfeed.exe", {"replay", "FILE"}, "temp0,fan1\n1,2\n3\n", "FILE:3: expected 2 values, found 1"},
        BadCall{"sensorfeed.exe", {"replay", "FILE"}, "temp0\n1\n\nx\n", "FILE:4: 'x' is not a number"},
        BadCall{"sensorfeed.exe", {"replay", "FILE"}, "temp0\n", "FILE: no rows of values"},
        BadCall{"sensorfeed.exe", {"replay", "FILE"}, "", "FILE: no header row"},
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
        BadCall{"sensorfeed.exe", {"set", "fan0=0x10"}, nullptr, "'0x10' is not a number"},
        BadCall{"sensorfeed.exe", {"set", "temp0=inf"}, nullptr, "'inf' is not a number"},
        BadCall{"sensorfeed.exe", {"set", "temp0= 5"}, nullptr, "' 5' is not a number"},
        BadCall{"sensorfeed.exe", {"set", "temp0=1", "--loop"}, nullptr, "--loop does not apply to set"},
        BadCall{"sensorfeed.exe", {"demo", "--interval="}, nullptr, "--interval needs a value after '='"},
        BadCall{"sensorfeed.exe", {"demo", "--loop=yes"}, nullptr, "--loop takes no value"},
        BadCall{"sensorfeed.exe", {"replay", "FILE"}, "temp0\n1\n2,x\n", "FILE:3: expected 1 values, found 2"},
        BadCall{"sensorfeed.exe", {"replay", "FILE"}, "time,CPU (K)\n", "FILE:1: column 'CPU (K)' has the unit 'K'"},
        BadCall{"sensorfeed.exe", {"replay", "FILE"}, "time,CPU (V)\nnoon,1\n", "FILE:2: 'noon' is not a time"},
        // A long bad line is quoted in part, and bytes that are no text escaped.
        BadCall{"sensorfeed.exe", {"replay", "FILE"}, "temp0\n\x01\x02\x1b[31m\xFF\n",
                "FILE:2: '\\x01\\x02\\x1B[31m\\xFF' is not a number"}));

TEST_F(Tools, ReplayQuotesAtMostAShortPartOfAHugeBadLine) {
    const std::string csv = module.Folder() + "huge.csv";
    std::ofstream(csv, std::ios::binary) << "temp0\n1\n" << std::string(5 << 20, 'x') << "\n";
    const auto r = hwtest::Run(Feed, {"replay", csv}, 60000);
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_NE(r.err.find(csv + ":3: '" + std::string(60, 'x') + "... (5242880 bytes)' is not a number"),
              std::string::npos)
        << r.err.substr(0, 300);
    EXPECT_LT(r.err.size(), 600u);
}

// A recording larger than any buffer: the last row, far behind 70 MB of
// comments, arrives.
TEST_F(Tools, ReplayReadsAFileOfAnySize) {
    const std::string csv = module.Folder() + "large.csv";
    {
        std::ofstream out(csv, std::ios::binary);
        out << "temp0,fan0\n1,100\n";
        const std::string comment = "# " + std::string(1022, '-') + "\n";
        for (int i = 0; i < 70 * 1024; ++i) {
            out << comment;
        }
        out << "42.5,4200\n";
    }
    auto feed = StartFeed({"replay", csv, "--interval", "10"});
    ASSERT_TRUE(WaitFor([&] { return feed->ErrSoFar().find("replay finished") != std::string::npos; }, 120000))
        << feed->ErrSoFar();
    const auto r = hwtest::Run(Host, HostArgs({"sample", "--count", "1"}));
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(Lines(r.out).at(1).substr(Lines(r.out).at(1).find(',')), ",42.5,4200");
    DeleteFileA(csv.c_str());
}

// What sensorhost records, sensorfeed replays: names with commas and quotes
// in the header, the time column, the recorded pace.
TEST_F(Tools, ARecordingReplaysAsItWasRecorded) {
    module.WriteConfig("[TEMPS]\nTemp0=CPU, \"package\"\n[FANS]\nFAN1=Pump\n");
    const std::string csv = module.Folder() + "recording.csv";
    {
        auto feed = StartFeed({"demo", "--interval", "50"});
        const auto r = hwtest::Run(Host, HostArgs({"sample", "--count", "8", "--interval", "100"}));
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        std::ofstream(csv, std::ios::binary) << r.out;
        feed->Kill();
    }
    ASSERT_TRUE(WaitFor([] { return !BlockExists(); }, 10000));
    std::vector<std::string> recorded;
    {
        std::ifstream in(csv, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            recorded.push_back(line.substr(line.find(',')));
        }
    }
    ASSERT_EQ(recorded.size(), 9u);
    EXPECT_NE(recorded[0].find("\"CPU, \"\"package\"\" (\xC2\xB0" "C)\""), std::string::npos) << recorded[0];

    auto replay = StartFeed({"replay", csv});
    EXPECT_NE(replay->ErrSoFar().find("at the recorded pace"), std::string::npos) << replay->ErrSoFar();
    ASSERT_TRUE(WaitFor([&] { return replay->ErrSoFar().find("replay finished") != std::string::npos; }, 30000))
        << replay->ErrSoFar();
    const auto r = hwtest::Run(Host, HostArgs({"sample", "--count", "1"}));
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(lines[0].find(',')), recorded[0]) << "the same sources, the same names";
    EXPECT_EQ(lines[1].substr(lines[1].find(',')), recorded.back()) << "the last row's values";
}

// A monitoring program that restarts publishes into the block its hosts
// still hold; so does sensorfeed, while a second live feed is refused.
TEST_F(Tools, ARestartedFeedResumesTheBlockThatHostsKeep) {
    auto first = StartFeed({"set", "temp0=10"});
    Process host(Host, HostArgs({"sample", "--interval", "50"}));
    ASSERT_TRUE(WaitFor([&] { return host.OutSoFar().find(",10\n") != std::string::npos; }, 20000)) << host.ErrSoFar();
    first->Kill();  // as a crash would; the host still holds the block
    ASSERT_TRUE(BlockExists());

    auto second = StartFeed({"set", "temp0=20"});
    ASSERT_TRUE(WaitFor([&] { return second->ErrSoFar().find("publishing") != std::string::npos; }, 20000))
        << second->ErrSoFar();
    EXPECT_NE(second->ErrSoFar().find("taking over"), std::string::npos) << second->ErrSoFar();
    EXPECT_TRUE(WaitFor([&] { return host.OutSoFar().find(",20\n") != std::string::npos; }, 20000))
        << "the host reads the new feed without reloading";

    const auto third = hwtest::Run(Feed, {"set", "temp0=30", "--for", "5"});
    EXPECT_EQ(third.exitCode, 3u) << third.err;
    EXPECT_NE(third.err.find("another sensorfeed already publishes"), std::string::npos) << third.err;
}

TEST_F(Tools, SampleSaysWhenNoReadingHasChangedForAWhile) {
    auto feed = StartFeed({"set", "temp0=40"});
    const auto r = hwtest::Run(Host, HostArgs({"sample", "--format", "json", "--interval", "100", "--stale", "0.5",
                                               "--count", "12"}));
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_NE(lines.front().find("\"stale\":false"), std::string::npos) << lines.front();
    EXPECT_NE(lines.back().find("\"stale\":true"), std::string::npos) << "1.1 s without a change: " << lines.back();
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
    ::testing::Values(GoodCall{"sensorhost.exe", {"--version"}, "sensorhost 1.0.0 ("},
                      GoodCall{"sensorfeed.exe", {"--version"}, "sensorfeed 1.0.0"},
                      GoodCall{"sensorhost.exe", {"help"}, "usage: sensorhost [COMMAND]"},
                      GoodCall{"sensorhost.exe", {"--help"}, "usage: sensorhost [COMMAND]"},
                      GoodCall{"sensorhost.exe", {"help", "sample"}, "usage: sensorhost sample"},
                      GoodCall{"sensorhost.exe", {"watch", "--help"}, "usage: sensorhost watch"},
                      GoodCall{"sensorfeed.exe", {"help"}, "usage: sensorfeed COMMAND"},
                      GoodCall{"sensorfeed.exe", {"help", "replay"}, "usage: sensorfeed replay"},
                      GoodCall{"sensorfeed.exe", {"set", "-h"}, "usage: sensorfeed set"}));

TEST_F(Tools, OptionsTakeTheirValueAfterAnEqualsSignToo) {
    auto feed = StartFeed({"set", "fan0=1500", "--for=60"});
    const auto r = hwtest::Run(Host, {"sample", "--module=" + module.ModulePath(), "--count=1", "--format=json"});
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_NE(r.out.find("\"value\":1500"), std::string::npos) << r.out;
}

TEST_F(Tools, AModuleTheSystemCannotLoadGetsItsOwnReason) {
    // A DLL that imports a DLL that is not there.
    const std::string broken = module.Folder() + "broken.dll";
    std::string bytes = hwtest::FileText(module.ModulePath());
    const auto at = bytes.find("msvcrt.dll");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 10, "nothere.dl");
    std::ofstream(broken, std::ios::binary) << bytes;
    const auto missing = hwtest::Run(Host, {"list", "--module", broken});
    EXPECT_EQ(missing.exitCode, 1u);
    EXPECT_NE(missing.err.find("a DLL that it needs is missing"), std::string::npos) << missing.err;

    const std::string text = module.Folder() + "text.dll";
    std::ofstream(text, std::ios::binary) << "MZ but nothing else";
    const auto notModule = hwtest::Run(Host, {"list", "--module", text});
    EXPECT_EQ(notModule.exitCode, 5u);
    EXPECT_NE(notModule.err.find("is not a Windows module"), std::string::npos) << notModule.err;

    // The block exists but is smaller than the module maps.
    auto small = hwtest::TestBlock::OverFile(module.Folder() + "small.bin", 100);
    const auto refused = hwtest::Run(Host, HostArgs({"list"}));
    EXPECT_EQ(refused.exitCode, 4u);
    EXPECT_NE(refused.err.find("refused the producer's block"), std::string::npos) << refused.err;
    small.Close();
    DeleteFileA(broken.c_str());
    DeleteFileA(text.c_str());
}

// config check: each file shows mistakes a user makes, and must produce
// exactly its findings, at their lines.
struct CheckCase {
    const char* what;
    std::string file;
    std::vector<std::string> findings;  // "LINE: start of the message"
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.what; }

class ConfigCheck : public Tools, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ConfigCheck, ReportsEachMistakeAtItsLine) {
    const CheckCase& c = GetParam();
    const std::string path = module.Folder() + "check.cfg";
    std::ofstream(path, std::ios::binary) << c.file;
    const auto r = hwtest::Run(Host, {"config", "check", path});
    EXPECT_EQ(r.exitCode, c.findings.empty() ? 0u : 1u) << r.out << r.err;
    std::vector<std::string> got;
    for (const std::string& line : Lines(r.out)) {
        if (line.rfind(path + ":", 0) == 0 && line.size() > path.size() + 1 && std::isdigit(static_cast<unsigned char>(line[path.size() + 1]))) {
            got.push_back(line.substr(path.size() + 1));
        }
    }
    ASSERT_EQ(got.size(), c.findings.size()) << r.out;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].substr(0, c.findings[i].size()), c.findings[i]) << r.out;
    }
    const std::string summary = c.findings.empty() ? ": no findings" : ": " + std::to_string(c.findings.size()) + " finding";
    EXPECT_NE(r.out.find(path + summary), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigCheck,
    ::testing::Values(
        CheckCase{"a clean file", "; fine\n[TEMPS]\nMAX_LIMIT=80\nTemp0=CPU\n[FANS]\nFAN1=Pump\n", {}},
        CheckCase{"a typo in a key", "[TEMPS]\nMAX_LIMT=80\n", {"2: unknown key 'MAX_LIMT' in [TEMPS]; did you mean MAX_LIMIT?"}},
        CheckCase{"a typo in a section", "[TEMP]\nTemp0=CPU\n", {"1: unknown section [TEMP]; did you mean [TEMPS]?"}},
        CheckCase{"a name key in the wrong section", "[TEMPS]\nFAN1=Case\n", {"2: unknown key 'FAN1' in [TEMPS]; it belongs in [FANS]"}},
        CheckCase{"a decimal comma", "[VOLTS]\n\nGRID_DIM=2,5\n", {"3: GRID_DIM=2,5 has a decimal comma: the module reads 2; write 2.5"}},
        CheckCase{"text after a number", "[TEMPS]\nMAX_LIMIT=90 deg\n", {"2: MAX_LIMIT=90 deg is not a plain number: the module reads 90"}},
        CheckCase{"no number", "[TEMPS]\nMIN_LIMIT=cold\n", {"2: MIN_LIMIT=cold is no number: the module reads 0"}},
        CheckCase{"an empty number", "[FANS]\nMIN_LIMIT=\n", {"2: MIN_LIMIT= is empty: the module reads 0, not the default 1500.0"}},
        CheckCase{"an overflow", "[FANS]\nMAX_LIMIT=1e39\n",
                  {"2: MAX_LIMIT=1e39 is too large for the module's numbers: it reads infinity"}},
        CheckCase{"lower at upper", "[VOLTS]\nMIN_LIMIT=5\nMAX_LIMIT=5\n", {"3: [VOLTS] MIN_LIMIT 5 is not below MAX_LIMIT 5"}},
        CheckCase{"no grid step", "[VOLTS]\nGRID_DIM=0\n", {"2: [VOLTS] GRID_DIM 0 is not above 0"}},
        CheckCase{"a grid step beyond the range", "[TEMPS]\nGRID_DIM=500\n", {"2: [TEMPS] GRID_DIM 500 is larger than the range -50..90"}},
        CheckCase{"a long name", "[TEMPS]\nTemp1=" + std::string(40, 'n') + "\n",
                  {"2: Temp1 is 40 bytes long: hosts get the first 31, '" + std::string(31, 'n') + "'"}},
        CheckCase{"a name the code page cannot hold", "[TEMPS]\nTemp0=\xCE\xA9mega\n",
                  {"2: Temp0 has characters that the system's code page"}},
        CheckCase{"a duplicate key", "[TEMPS]\nTemp0=a\nTemp0=b\n", {"3: a second Temp0 in [TEMPS]: the module uses the first, on line 2"}},
        CheckCase{"a duplicate section", "[FANS]\nFAN0=a\n[FANS]\nFAN1=b\n", {"3: a second [FANS]: the module reads only the first, on line 1"}},
        CheckCase{"slots beyond 31 and padded ones", "[VOLTS]\nVIN32=x\nVIN05=y\n",
                  {"2: VIN32 is never read: the module names slots 0 to 31 only", "3: VIN05 is never read: slots have no leading zeros (VIN5)"}},
        CheckCase{"an unclosed section", "[TEMPS]\n[VOLTS\nVIN0=x\n", {"2: '[VOLTS' is no section header", "3: unknown key 'VIN0' in [TEMPS]; it belongs in [VOLTS]"}},
        CheckCase{"a key before any section", "Temp0=CPU\n[TEMPS]\n", {"1: 'Temp0' stands before any section and is never read"}},
        CheckCase{"an empty name", "[FANS]\nFAN0=\n", {"2: FAN0 is empty: hosts get an empty name, not 'FAN0'"}},
        CheckCase{"CR line ends count as lines", "[TEMPS]\rMAX_LIMT=1\r", {"2: unknown key 'MAX_LIMT'"}}));

TEST_F(Tools, ConfigCheckPassesTheShippedFilesAndReportsAnUnreadableOne) {
    for (const char* shipped : {"hwsensors.sample.cfg"}) {
        const auto r = hwtest::Run(Host, {"config", "check", hwtest::ExecutableFolder() + shipped});
        EXPECT_EQ(r.exitCode, 0u) << r.out;
        EXPECT_NE(r.out.find(": no findings"), std::string::npos) << r.out;
    }
    const auto missing = hwtest::Run(Host, {"config", "check", module.Folder() + "none.cfg"});
    EXPECT_EQ(missing.exitCode, 1u);
    EXPECT_NE(missing.out.find("none.cfg: cannot be read"), std::string::npos) << missing.out;
    const auto usage = hwtest::Run(Host, {"config", "check", "a.cfg", "--module", module.ModulePath()});
    EXPECT_EQ(usage.exitCode, 2u);
}

// The starter file names every live sensor by its key and holds every
// default: with it, the host lists exactly what it lists without it.
TEST_F(Tools, ConfigInitWritesAFileThatChangesNothingAndNeverReplacesOne) {
    auto feed = StartFeed({"demo"});
    const auto before = hwtest::Run(Host, HostArgs({"sample", "--format", "json", "--count", "1"}));
    const auto listBefore = hwtest::Run(Host, HostArgs({"list"}));
    ASSERT_EQ(before.exitCode, 0u) << before.err;

    const auto init = hwtest::Run(Host, HostArgs({"config", "init"}));
    ASSERT_EQ(init.exitCode, 0u) << init.err;
    EXPECT_NE(init.out.find("wrote " + module.ConfigPath()), std::string::npos) << init.out;
    const std::string written = hwtest::FileText(module.ConfigPath());
    EXPECT_NE(written.find("; FAN2: "), std::string::npos) << "the readings, to tell the sensors apart";
    EXPECT_NE(written.find("\nFAN2=FAN2\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\nGRID_DIM=2.5\n"), std::string::npos) << written;

    const auto after = hwtest::Run(Host, HostArgs({"sample", "--format", "json", "--count", "1"}));
    const auto listAfter = hwtest::Run(Host, HostArgs({"list"}));
    auto descriptors = [](const std::string& json) {
        std::string names;
        for (std::size_t at = json.find("\"name\""); at != std::string::npos; at = json.find("\"name\"", at + 1)) {
            names += json.substr(at, json.find(",\"value\"", at) - at) + ";";
        }
        return names;
    };
    EXPECT_EQ(descriptors(after.out), descriptors(before.out));
    auto table = [](const std::string& out) { return out.substr(0, out.find("configuration:")); };
    EXPECT_EQ(table(listAfter.out), table(listBefore.out));
    EXPECT_NE(listBefore.out.find("(none: every value is the default)"), std::string::npos) << listBefore.out;
    EXPECT_EQ(listAfter.out.find("(none"), std::string::npos) << listAfter.out;

    const auto check = hwtest::Run(Host, HostArgs({"config", "check"}));
    EXPECT_EQ(check.exitCode, 0u) << check.out;

    const auto again = hwtest::Run(Host, HostArgs({"config", "init"}));
    EXPECT_EQ(again.exitCode, 1u);
    EXPECT_NE(again.err.find("exists; config init never replaces a file unless --force"), std::string::npos) << again.err;
    std::ofstream(module.ConfigPath(), std::ios::binary | std::ios::app) << "[TEMPS]\nTemp0=mine\n";
    const auto forced = hwtest::Run(Host, HostArgs({"config", "init", "--force"}));
    EXPECT_EQ(forced.exitCode, 0u) << forced.err;
}

// config check reads with the module's own reader: on the random corpus of
// configuration files, what it shows is what the module hands the host.
TEST_F(Tools, ConfigCheckReadsEveryValueAsTheModuleDoes) {
    hwtest::TestBlock block;
    block.SetCounts(32, 32, 32);
    for (unsigned seed : hwtest::Seeds(40, "config check against the module")) {
        SCOPED_TRACE("HWSENSORS_SEED=" + std::to_string(seed));
        std::mt19937 rng(seed);
        module.WriteConfig(hwtest::RandomConfig(rng));
        const auto r = hwtest::Run(Host, {"config", "check", module.ConfigPath(), "--show"});
        ASSERT_LE(r.exitCode, 1u) << r.err;
        std::map<std::string, std::string> shown;  // "[TEMPS]Temp0" -> value
        std::string section;
        for (const std::string& line : Lines(r.out)) {
            if (line.size() > 2 && line[0] == '[' && line.back() == ']') {
                section = line;
            } else if (!section.empty() && line.find('=') != std::string::npos) {
                shown[section + line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
            }
        }
        ASSERT_EQ(shown.size(), 105u) << r.out;
        ASSERT_TRUE(module.Load());
        for (int kind = 0; kind < 3; ++kind) {
            for (int slot = 0; slot < 32; ++slot) {
                const SourceDesc d = module.Describe(32 * kind + slot);
                const std::string where = "[" + std::string(hwtest::Sections[kind]) + "]";
                ASSERT_EQ(shown[where + hwtest::Prefixes[kind] + std::to_string(slot)], hwtest::Utf8(d.name)) << slot;
                if (slot == 0) {
                    const float limits[] = {d.minLimit, d.maxLimit, d.gridDim};
                    for (int k = 0; k < 3; ++k) {
                        const float read = std::strtof(shown[where + hwtest::LimitKeys[k]].c_str(), nullptr);
                        EXPECT_EQ(hwtest::Bits(read), hwtest::Bits(limits[k]))
                            << where << hwtest::LimitKeys[k] << " " << shown[where + hwtest::LimitKeys[k]];
                    }
                }
            }
        }
        module.Unload();
        if (HasFatalFailure()) {
            return;
        }
    }
}

// The rows of a recording: everything after the header.
std::vector<std::string> RecordedRows(const std::string& text) {
    std::vector<std::string> rows;
    bool header = false;
    for (const std::string& line : Lines(text)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (header) {
            rows.push_back(line);
        }
        header = true;
    }
    return rows;
}

TEST_F(Tools, RecordWritesEverySourceWithItsUnitAndLimits) {
    module.WriteConfig("[VOLTS]\nVIN0=-12 V, rail\n[FANS]\nMIN_LIMIT=0\n");
    auto feed = StartFeed({"set", "temp0=45.5", "volt0=-12", "fan0=2400"});
    const std::string csv = module.Folder() + "rec.csv";
    const auto r = hwtest::Run(Host, HostArgs({"record", "--out", csv, "--interval", "50", "--count", "5"}));
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_NE(r.err.find("5 rows"), std::string::npos) << r.err;
    const std::string text = hwtest::FileText(csv);
    EXPECT_NE(text.find("\n# source,0,Temp0,\xC2\xB0" "C,-50,90,10\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n# source,1,\"-12 V, rail\",V,-15,15,2.5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n# source,2,FAN0,RPM,0,4500,100\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ntime,Temp0 (\xC2\xB0" "C),\"-12 V, rail (V)\",FAN0 (RPM)\n"), std::string::npos) << text;
    const auto rows = RecordedRows(text);
    ASSERT_EQ(rows.size(), 5u) << text;
    for (const std::string& row : rows) {
        EXPECT_EQ(row.substr(row.find(',')), ",45.5,-12,2400");
    }
}

TEST_F(Tools, ARecordingKilledMidRunHoldsOnlyWholeRows) {
    auto feed = StartFeed({"demo", "--interval", "10"});
    const std::string csv = module.Folder() + "killed.csv";
    Process recorder(Host, HostArgs({"record", "--out", csv, "--interval", "10"}));
    ASSERT_TRUE(WaitFor([&] { return RecordedRows(hwtest::FileText(csv)).size() >= 20; }, 30000)) << recorder.ErrSoFar();
    recorder.Kill();
    const std::string text = hwtest::FileText(csv);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the last row is whole";
    for (const std::string& row : RecordedRows(text)) {
        EXPECT_EQ(hwtest::Lines(row).size(), 1u);
        EXPECT_EQ(std::count(row.begin(), row.end(), ','), 16) << row;
        EXPECT_EQ(row.find(",,"), std::string::npos) << row;
    }
}

TEST_F(Tools, RecordReplacesNothingUnlessToldAndAppendsOnlyTheSameSources) {
    auto feed = StartFeed({"set", "temp0=20", "fan0=1000"});
    const std::string csv = module.Folder() + "kept.csv";
    std::ofstream(csv, std::ios::binary) << "precious\n";
    const auto refused = hwtest::Run(Host, HostArgs({"record", "--out", csv, "--count", "1", "--interval", "10"}));
    EXPECT_EQ(refused.exitCode, 1u);
    EXPECT_NE(refused.err.find("exists; --append adds rows to it"), std::string::npos) << refused.err;
    EXPECT_EQ(hwtest::FileText(csv), "precious\n");
    const auto mismatch = hwtest::Run(Host, HostArgs({"record", "--out", csv, "--append", "--count", "1"}));
    EXPECT_EQ(mismatch.exitCode, 1u);
    EXPECT_NE(mismatch.err.find("records other sources"), std::string::npos) << mismatch.err;

    const auto forced = hwtest::Run(Host, HostArgs({"record", "--out", csv, "--force", "--count", "2", "--interval", "10"}));
    ASSERT_EQ(forced.exitCode, 0u) << forced.err;
    const auto appended = hwtest::Run(Host, HostArgs({"record", "--out", csv, "--append", "--count", "3", "--interval", "10"}));
    ASSERT_EQ(appended.exitCode, 0u) << appended.err;
    const std::string text = hwtest::FileText(csv);
    EXPECT_EQ(RecordedRows(text).size(), 5u) << text;
    EXPECT_EQ(text.find("time,", text.find("time,") + 1), std::string::npos) << "one header";
}

// A chart of a known ramp and a known one-second spike: the points follow
// the values, and the spike survives the reduction to the chart's width.
class PlotChart : public Tools {
protected:
    void SetUp() override {
        Tools::SetUp();
        csv = module.Folder() + "known.csv";
        svgPath = module.Folder() + "known.svg";
        std::ofstream out(csv, std::ios::binary);
        out << "# source,0,Ramp,\xC2\xB0" "C,-50,90,10\n# source,1,Flat,\xC2\xB0" "C,-50,90,10\n"
               "# source,2,Rail,V,-15,15,2.5\n"
               "time,Ramp (\xC2\xB0" "C),Flat (\xC2\xB0" "C),Rail (V)\n";
        for (int i = 0; i < Rows; ++i) {
            char row[96];
            std::snprintf(row, sizeof row, "2026-06-01T%02d:%02d:%02d.000Z,%g,%g,12\n", 10 + i / 3600, i / 60 % 60,
                          i % 60, i * 80.0 / (Rows - 1), i == Spike ? 85.0 : 30.0);
            out << row;
        }
    }

    // The values a source's line stands for, from its points and its panel's scale.
    std::vector<std::pair<double, double>> Points(const std::string& svg, const std::string& name) {
        const auto line = svg.find("data-name=\"" + name + "\"");
        const auto panel = svg.rfind("<g class=\"panel\"", line);
        auto attribute = [&](std::size_t from, const std::string& a) {
            const auto at = svg.find(a + "=\"", from) + a.size() + 2;
            return std::stod(svg.substr(at, svg.find('"', at) - at));
        };
        const double lower = attribute(panel, "data-lower"), upper = attribute(panel, "data-upper");
        const double top = attribute(panel, "data-top"), bottom = attribute(panel, "data-bottom");
        const double left = attribute(panel, "data-left"), right = attribute(panel, "data-right");
        const auto at = svg.find("points=\"", line) + 8;
        std::istringstream points(svg.substr(at, svg.find('"', at) - at));
        std::vector<std::pair<double, double>> out;  // (fraction of the time axis, value)
        for (std::string p; points >> p;) {
            const double x = std::stod(p.substr(0, p.find(','))), y = std::stod(p.substr(p.find(',') + 1));
            out.emplace_back((x - left) / (right - left), lower + (bottom - y) / (bottom - top) * (upper - lower));
        }
        return out;
    }

    static constexpr int Rows = 3600, Spike = 1800;
    std::string csv, svgPath;
};

TEST_F(PlotChart, DrawsOneLinePerSourceThatFollowsItsValues) {
    const auto r = hwtest::Run(Host, {"plot", csv, "--out", svgPath});
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_NE(r.out.find("drew 3 sources from 3600 rows"), std::string::npos) << r.out;
    const std::string svg = hwtest::FileText(svgPath);
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    std::size_t lines = 0;
    for (auto at = svg.find("<polyline class=\"source\""); at != std::string::npos; at = svg.find("<polyline class=\"source\"", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 3u);
    EXPECT_NE(svg.find("data-kind=\"temps\""), std::string::npos);
    EXPECT_NE(svg.find("data-kind=\"volts\""), std::string::npos);
    EXPECT_NE(svg.find(">Ramp (\xC2\xB0" "C)</text>"), std::string::npos) << "a legend of names and units";
    EXPECT_LT(svg.size(), 200u * 1024) << "of sensible size";

    const auto ramp = Points(svg, "Ramp");
    ASSERT_GT(ramp.size(), 500u);
    for (const auto& [x, value] : ramp) {
        EXPECT_NEAR(value, x * 80.0, 0.6) << "at " << x;  // a pixel's worth of ramp, and rounding
    }
    double highest = -1e9;
    int atThirty = 0;
    for (const auto& [x, value] : Points(svg, "Flat")) {
        highest = std::max(highest, value);
        atThirty += std::fabs(value - 30.0) < 0.2 ? 1 : 0;
    }
    EXPECT_NEAR(highest, 85.0, 0.2) << "the one-second spike in an hour stays visible";
    EXPECT_GT(atThirty, 500);
}

TEST_F(PlotChart, DrawsOneKindOrAPartOfTheTimeWhenAsked) {
    const auto r = hwtest::Run(Host, {"plot", csv, "--out", svgPath, "--kind", "volts", "--from", "2026-06-01T10:30:00Z"});
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_NE(r.out.find("drew 1 sources from 1800 rows"), std::string::npos) << r.out;
    const std::string svg = hwtest::FileText(svgPath);
    EXPECT_EQ(svg.find("data-kind=\"temps\""), std::string::npos);
    for (const auto& [x, value] : Points(svg, "Rail")) {
        EXPECT_NEAR(value, 12.0, 0.05);
    }
}

TEST_F(PlotChart, BadRecordingsAreNamedWithTheirLine) {
    std::ofstream(csv, std::ios::binary | std::ios::app) << "2026-06-01T11:00:00.000Z,1,2\n";
    const auto r = hwtest::Run(Host, {"plot", csv, "--out", svgPath});
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_NE(r.err.find(csv + ":3605: expected 4 fields, found 3"), std::string::npos) << r.err;
    const auto none = hwtest::Run(Host, {"plot", module.Folder() + "none.csv", "--out", svgPath});
    EXPECT_EQ(none.exitCode, 2u);
    EXPECT_NE(none.err.find("cannot open"), std::string::npos) << none.err;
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

}  // namespace
