// sensorfeed as a producer: its modes, its pace, its refusal of a second
// feed and its take-over of a block that hosts keep.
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
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/console.h"
#include "support/config_corpus.h"
#include "support/module_under_test.h"
#include "support/process.h"
#include "support/test_block.h"
#include "support/tool_fixture.h"

using hwtest::BlockExists;
using hwtest::Feed;
using hwtest::Host;
using hwtest::Lines;
using hwtest::ModuleUnderTest;
using hwtest::Process;
using hwtest::ToolPath;
using hwtest::Tools;
using hwtest::WaitFor;

namespace {

TEST_F(Tools, AFeedStopsAfterItsTimeAndSaysSo) {
    const auto f = hwtest::Run(Feed, {"set", "temp0=1", "--for", "0.2"});
    EXPECT_EQ(f.exitCode, 0u) << f.err;
    EXPECT_NE(f.err.find("sensorfeed: stopped"), std::string::npos) << f.err;
    EXPECT_FALSE(BlockExists());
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

}  // namespace
