// sensorhost record, and what sensorfeed replays of a recording.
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

}  // namespace
