// sensorhost plot: the chart of a recording, and the recordings it refuses.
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
