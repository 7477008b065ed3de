// sensorhost record and plot, and what sensorfeed replays of a recording.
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

}  // namespace
